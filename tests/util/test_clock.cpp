// Clock texts and the seconds count.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "console_expect.h"
#include "test_support.h"
#include "clock.h"
#include "util_test_hooks.h"

using korvidane_test::taken;

namespace {

// A broken-down time with its day of the year filled in, whatever the
// machine's time zone (the calendar arithmetic is done in UTC).
struct tm calendar(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const time_t at = timegm(&fields);
    struct tm out = {};
    gmtime_r(&at, &out);
    return out;
}

TEST(LocalTimeText, FormatsSixFields) {
    const struct tm march = calendar(2026, 3, 2, 9, 5, 3);
    struct Row {
        const char* label;
        const char* format;
        const struct tm* local;
        std::optional<std::string> text;
    } rows[] = {
        {"console stamp", "[%d-%02d-%02d %02d:%02d:%02d]", &march, "[2026-03-02 09:05:03]"},
        {"other format", "%d/%d/%d %d.%d.%d", &march, "2026/3/2 9.5.3"},
        {"no local time", "[%d-%02d-%02d %02d:%02d:%02d]", nullptr, "Unknow time"},
        {"null format", nullptr, &march, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(taken(formatLocalTime(row.format, row.local)), row.text) << row.label;
}

TEST(LocalTimeText, CurrentTimeHasTheConsoleShape) {
    const std::optional<std::string> text = taken(getTime());
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])"))) << *text;
    EXPECT_EQ(taken(getTime(nullptr)), std::nullopt);
}

TEST(TimeValue, CountsFromTheStartOf2015) {
    struct Row {
        const char* label;
        struct tm at;
        long long value;
    } rows[] = {
        {"first second", calendar(2015, 1, 1, 0, 0, 0), 0},
        {"one second later", calendar(2015, 1, 1, 0, 0, 1), 1},
        {"second day", calendar(2015, 1, 2, 1, 2, 3), 86400 + 3600 + 120 + 3},
        {"leap year counts 366 days per year", calendar(2016, 1, 1, 0, 0, 0), 31622400},
        {"common year counts 365 days per year", calendar(2017, 1, 1, 0, 0, 0), 2 * 31536000LL},
    };
    for (const Row& row : rows) EXPECT_EQ(timeValueFromLocal(row.at), row.value) << row.label;
}

TEST(TimeValue, StepsBetweenNeighbouringSeconds) {
    struct Row {
        const char* label;
        struct tm from;
        struct tm to;
        long long step;
    } rows[] = {
        {"within a day", calendar(2026, 3, 2, 9, 5, 3), calendar(2026, 3, 2, 9, 5, 4), 1},
        {"across midnight", calendar(2026, 3, 2, 23, 59, 59), calendar(2026, 3, 3, 0, 0, 0), 1},
        {"across a month end", calendar(2026, 1, 31, 23, 59, 59), calendar(2026, 2, 1, 0, 0, 0), 1},
        {"into a leap day", calendar(2024, 2, 28, 23, 59, 59), calendar(2024, 2, 29, 0, 0, 0), 1},
        {"common year to common year", calendar(2025, 12, 31, 23, 59, 59), calendar(2026, 1, 1, 0, 0, 0), 1},
        // All whole years count with the current year's length.
        {"leap year ends", calendar(2024, 12, 31, 23, 59, 59), calendar(2025, 1, 1, 0, 0, 0),
         -((2024 - 2015) * 86400LL + 86399)},
        {"leap year begins", calendar(2023, 12, 31, 23, 59, 59), calendar(2024, 1, 1, 0, 0, 0),
         (2023 - 2015) * 86400LL + 86401},
    };
    for (const Row& row : rows)
        EXPECT_EQ(timeValueFromLocal(row.to) - timeValueFromLocal(row.from), row.step) << row.label;
}

TEST(TimeValue, TextIsLowerCaseHexWithoutLeadingZeros) {
    const std::optional<std::string> text = taken(getTimeValueStr());
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex("[1-9a-f][0-9a-f]*"))) << *text;
}

// Milliseconds of the precise wall clock; time() may read a coarser clock
// that lags behind by a tick, so it cannot bound the value.
unsigned long long wallMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
           static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
}

TEST(Milliseconds, LieBetweenTheWallClockReadingsAroundTheCall) {
    const unsigned long long before = wallMilliseconds();
    const unsigned long long now = GetMilliseconds();
    const unsigned long long after = wallMilliseconds();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace

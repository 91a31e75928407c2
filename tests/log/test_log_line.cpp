/*
 * Checks the two pieces of text that open a log line: formatLineTime turns a broken-down time and
 * its milliseconds into text, and formatLineHead joins such a text with the level's tag and the
 * process and thread ids. Both write into a buffer of the caller and get fixed values here, so
 * neither the clock nor real ids enter the results.
 */
#include "log_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace {

// The broken-down form of a "YYYY-MM-DD hh:mm:ss" text.
struct tm localTime(const char* text) {
    // Zeroed first, because strptime fills in what its format names and can leave other fields,
    // such as tm_isdst, untouched.
    struct tm local = {};
    strptime(text, "%Y-%m-%d %H:%M:%S", &local);
    return local;
}

struct TimeCase {
    const char* label;
    struct tm local;
    unsigned long milliseconds;
    const char* text;
};

TEST(LogLine, TimeTextPadsEveryFieldButTheYear) {
    const TimeCase cases[] = {
        {"afternoon with milliseconds", localTime("2025-08-26 11:03:51"), 42, "2025-08-26 11:03:51.042"},
        {"first millisecond of a year", localTime("2026-01-01 00:00:00"), 0, "2026-01-01 00:00:00.000"},
        {"last millisecond of a year", localTime("2025-12-31 23:59:59"), 999, "2025-12-31 23:59:59.999"},
    };
    for (const TimeCase& row : cases) {
        SCOPED_TRACE(row.label);
        char text[128];
        qzlog_internal::formatLineTime(text, sizeof text, row.local, row.milliseconds);
        EXPECT_EQ(std::string(text), row.text);
    }
}

struct HeadCase {
    const char* label;
    int level;
    uint64_t processId;
    uint64_t threadId;
    const char* head;
};

TEST(LogLine, HeadCarriesTagAndFiveDigitIds) {
    const char* const time = "2025-08-26 11:03:51.042";
    // Ids are padded to five digits and cut to their last five: 917 gives 00917, and 0x1234567890
    // is 78187493520, which leaves 93520. Levels of 0 and below lose the tag but keep the blanks
    // on both sides of it, hence two blanks in a row.
    const HeadCase cases[] = {
        {"console mirror line", 5, 4211, 917, "2025-08-26 11:03:51.042 [DEBUG] [04211-00917] "},
        {"fatal", 1, 1, 2, "2025-08-26 11:03:51.042 [FATAL] [00001-00002] "},
        {"error", 2, 1, 2, "2025-08-26 11:03:51.042 [ERROR] [00001-00002] "},
        {"warning tag padded inside the brackets", 3, 1, 2, "2025-08-26 11:03:51.042 [WARN ] [00001-00002] "},
        {"info tag padded inside the brackets", 4, 1, 2, "2025-08-26 11:03:51.042 [INFO ] [00001-00002] "},
        {"level 0 has the empty tag between its blanks", 0, 1, 2, "2025-08-26 11:03:51.042  [00001-00002] "},
        {"negative level has the empty tag", -1, 1, 2, "2025-08-26 11:03:51.042  [00001-00002] "},
        {"level above debug is tagged as debug", 9, 1, 2, "2025-08-26 11:03:51.042 [DEBUG] [00001-00002] "},
        {"process id keeps its last five digits", 5, 123456, 917,
         "2025-08-26 11:03:51.042 [DEBUG] [23456-00917] "},
        {"64-bit thread id keeps its last five digits", 5, 4211, 0x1234567890ULL,
         "2025-08-26 11:03:51.042 [DEBUG] [04211-93520] "},
    };
    for (const HeadCase& row : cases) {
        SCOPED_TRACE(row.label);
        char head[160];
        qzlog_internal::formatLineHead(head, sizeof head, time, row.level, row.processId, row.threadId);
        EXPECT_EQ(std::string(head), row.head);
    }
}

}  // namespace

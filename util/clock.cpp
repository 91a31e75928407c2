// Clock texts and numbers: console time stamps and wait windows.
#include <cstdio>
#include <ctime>

#include "buffers.h"
#include "clock.h"
#include "util_test_hooks.h"

namespace {

const char* const kDefaultTimeFormat = "[%d-%02d-%02d %02d:%02d:%02d]";
const size_t kTimeTextCapacity = 64;

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

time_t systemSeconds() { return time(nullptr); }

SecondsSource secondsSource = systemSeconds;

// Null when the local time cannot be read.
const struct tm* localAt(time_t seconds, struct tm& storage) { return localtime_r(&seconds, &storage); }

const struct tm* localNow(struct tm& storage) { return localAt(clockSeconds(), storage); }

}  // namespace

SecondsSource setSecondsSource(SecondsSource source) {
    SecondsSource old = secondsSource;
    secondsSource = source ? source : systemSeconds;
    return old;
}

time_t clockSeconds() { return secondsSource(); }

long long timeValueFromLocal(const struct tm& local) {
    const int year = local.tm_year + 1900;
    // Every whole year counts with the current year's length: callers only
    // take differences a few seconds apart, where this is exact.
    const long long yearLength = isLeapYear(year) ? 31622400LL : 31536000LL;
    return (year - 2015) * yearLength + local.tm_yday * 86400LL + local.tm_hour * 3600LL +
           local.tm_min * 60LL + local.tm_sec;
}

namespace {

void formatInto(char* text, size_t capacity, const char* format, const struct tm* local) {
    if (!local) {
        std::snprintf(text, capacity, "%s", "Unknow time");
        return;
    }
    std::snprintf(text, capacity, format, local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                  local->tm_hour, local->tm_min, local->tm_sec);
}

}  // namespace

char* formatLocalTime(const char* format, const struct tm* local) {
    if (!format) return nullptr;
    char* text = newMemSize(kTimeTextCapacity);
    if (text) formatInto(text, kTimeTextCapacity, format, local);
    return text;
}

char* getTime(const char* format) {
    struct tm storage;
    return formatLocalTime(format, localNow(storage));
}

void writeTime(char* text, size_t capacity) { writeTimeOf(clockSeconds(), text, capacity); }

void writeTimeOf(time_t seconds, char* text, size_t capacity) {
    struct tm storage;
    formatInto(text, capacity, kDefaultTimeFormat, localAt(seconds, storage));
}

char* getTime() { return getTime(kDefaultTimeFormat); }

long long getTimeValue() {
    struct tm storage;
    const struct tm* local = localNow(storage);
    return local ? timeValueFromLocal(*local) : 0;
}

char* getTimeValueStr() {
    char* text = newMemSize(32);
    if (text) std::snprintf(text, 32, "%llx", static_cast<unsigned long long>(getTimeValue()));
    return text;
}

// The stamp in front of every log line: local time with milliseconds, the
// level's tag and the process and thread ids, so that lines of several
// threads and processes in one file can be told apart and ordered.
#include "log_internal.h"

#include <cstdio>

namespace qzlog_internal {

namespace {

// Ids are written with five digits.
constexpr uint64_t kIdModulus = 100000;

}  // namespace

// Levels outside the table come only from a profile's own level: above
// debug is still debug detail, below the table carries no tag like level 0.
const char* levelTag(int level) {
    static const char* const tags[] = {"", "[FATAL]", "[ERROR]", "[WARN ]", "[INFO ]", "[DEBUG]"};
    constexpr int kHighestTag = 5;
    if (level < 0) return "";
    return tags[level > kHighestTag ? kHighestTag : level];
}

void formatLineTime(char* text, size_t capacity, const struct tm& local, unsigned long milliseconds) {
    std::snprintf(text, capacity, "%d-%02d-%02d %02d:%02d:%02d.%03lu", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
}

void formatLineHead(char* text, size_t capacity, const char* timeText, int level, uint64_t processId,
                    uint64_t threadId) {
    std::snprintf(text, capacity, "%s %s [%05lu-%05lu] ", timeText, levelTag(level),
                  static_cast<unsigned long>(processId % kIdModulus),
                  static_cast<unsigned long>(threadId % kIdModulus));
}

std::string visibleMessage(const std::string& message) {
    size_t length = message.size();
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) --length;
    std::string visible;
    visible.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        if (c >= 0x20 && c != 0x7f) {
            visible += static_cast<char>(c);
        } else if (c == '\n') {
            visible += "\\n";
        } else if (c == '\r') {
            visible += "\\r";
        } else if (c == '\t') {
            visible += "\\t";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            visible += escape;
        }
    }
    return visible;
}

}  // namespace qzlog_internal

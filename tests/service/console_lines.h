// Console lines as the tests compare them: byte for byte, escapes included,
// with only the clock's time stamp taken out.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace service_test {

inline std::string withoutTimeStamps(const std::string& text) {
    static const std::regex stamp("\x1b\\[1m\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\]\x1b\\[0m");
    return std::regex_replace(text, stamp, "");
}

inline std::vector<std::string> consoleLines(const std::string& captured) {
    return korvidane_test::lines(withoutTimeStamps(captured));
}

inline std::string line(const std::string& prefix, const char* kind, const char* colour, const std::string& message,
                        const std::string& value) {
    return "\x1b[1m[" + prefix + "][" + kind + "] " + message + "\x1b[0m" + colour + value + "\x1b[0m";
}

inline std::string normalLine(const std::string& prefix, const std::string& message, const std::string& value) {
    return line(prefix, "Normal", "\x1b[32m", message, value);
}

inline std::string errorLine(const std::string& prefix, const std::string& message, const std::string& value) {
    return line(prefix, "Error", "\x1b[31m", message, value);
}

// The last n lines (all of them when there are fewer).
inline std::vector<std::string> tail(const std::vector<std::string>& all, size_t n) {
    return std::vector<std::string>(all.size() > n ? all.end() - long(n) : all.begin(), all.end());
}

}  // namespace service_test

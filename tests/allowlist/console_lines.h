// Expected console lines for the allow-list and value-store suites: the
// captured output without its time stamps, next to the exact bytes a line
// of a given kind carries after its stamp.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "test_support.h"
#include "util.h"

namespace korvidane_test {

enum class Kind { Normal, Warning, Error };

// The bytes of one prefixed line after its time stamp.
inline std::string consoleLine(Kind kind, const std::string& message, const std::string& value) {
    static const char* const words[] = {"Normal", "Warning", "Error"};
    static const char* const colours[] = {"\x1b[32m", "\x1b[33m", "\x1b[31m"};
    int k = static_cast<int>(kind);
    return std::string("\x1b[1m[") + PrefixName + "][" + words[k] + "] " + message + "\x1b[0m" +
           colours[k] + value + "\x1b[0m";
}

// One expected line, rendered only when compared, so that tables built at
// start-up pick up the prefix the test sets.
struct Line {
    Kind kind;
    std::string message;
    std::string value;
};

inline std::vector<std::string> rendered(const std::vector<Line>& expected) {
    std::vector<std::string> out;
    for (const Line& line : expected) out.push_back(consoleLine(line.kind, line.message, line.value));
    return out;
}

// Captured lines with the leading bold time stamp removed; a line without a
// well-formed stamp is kept whole so that the comparison shows it.
inline std::vector<std::string> unstampedLines(const std::string& captured) {
    // ESC "[1m" "[2025-08-26 11:03:51]" ESC "[0m": digits where the shape has 9.
    static const std::string shape = "\x1b[1m[9999-99-99 99:99:99]\x1b[0m";
    std::vector<std::string> out;
    for (const std::string& line : lines(captured)) {
        bool stamped = line.size() >= shape.size();
        for (size_t i = 0; stamped && i < shape.size(); ++i) {
            stamped = shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        }
        out.push_back(stamped ? line.substr(shape.size()) : line);
    }
    return out;
}

// The null-argument warning; its line number only has to tell places apart.
inline bool isNullParameterLine(const std::string& line, const std::string& name,
                                const std::string& module) {
    std::string head = consoleLine(Kind::Warning, "", "Parameter " + name + " is null at " + module + " ");
    head.resize(head.size() - 4);  // without the closing reset escape
    if (line.compare(0, head.size(), head) != 0) return false;
    std::string tail = line.substr(head.size());
    size_t digits = tail.find_first_not_of("0123456789");
    return digits > 0 && digits != std::string::npos && tail.substr(digits) == "\x1b[0m";
}

}  // namespace korvidane_test

// Expected console lines for the allow-list and value-store suites: the
// captured output without its time stamps, next to the exact bytes a line
// of a given kind carries after its stamp.
#pragma once

#include <regex>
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
    static const std::regex stamp("^\x1b\\[1m\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\]\x1b\\[0m");
    std::vector<std::string> out;
    for (const std::string& line : lines(captured)) out.push_back(std::regex_replace(line, stamp, ""));
    return out;
}

// The null-argument warning; its line number only has to tell places apart.
inline bool isNullParameterLine(const std::string& line, const std::string& name,
                                const std::string& module) {
    std::string head = consoleLine(Kind::Warning, "", "Parameter " + name + " is null at " + module + " ");
    head.resize(head.size() - 4);  // without the closing reset escape
    if (line.compare(0, head.size(), head) != 0) return false;
    static const std::regex tail("[0-9]+\x1b\\[0m");
    return std::regex_match(line.substr(head.size()), tail);
}

}  // namespace korvidane_test

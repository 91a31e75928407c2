// Matching of the console's error lines in captured standard output.
#pragma once

#include <regex>
#include <string>

namespace korvidane_test {

inline std::string regexLiteral(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// True when captured is exactly one prefixed error line, escapes included:
// bold time stamp, bold "[prefix][Error] " + message, the value in red
// (a decimal line number unless valuePattern says otherwise), a line end.
inline bool isErrorLine(const std::string& captured, const std::string& message,
                        const std::string& valuePattern = "[0-9]+")
{
    const std::string stamp = "(\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\]|Unknow time)";
    const std::string pattern = "\x1b\\[1m" + stamp + "\x1b\\[0m" + "\x1b\\[1m\\[[^\\]]*\\]\\[Error\\] " +
                                regexLiteral(message) + "\x1b\\[0m" + "\x1b\\[31m" + valuePattern + "\x1b\\[0m\n";
    return std::regex_match(captured, std::regex(pattern));
}

}  // namespace korvidane_test

// Helpers for the utilities' tests: console lines with their time stamps
// masked, the escapes they are built from, and the text of real log files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "test_support.h"

namespace util_test {

const std::string kBold = "\x1b[1m";
const std::string kReset = "\x1b[0m";
const std::string kRed = "\x1b[31m";
const std::string kGreen = "\x1b[32m";
const std::string kYellow = "\x1b[33m";
// What a console time stamp becomes in masked output.
const std::string kStamp = "[T]";

// The text of an owned result, which is freed; nullopt for no result.
inline std::optional<std::string> taken(char* text) {
    if (!text) return std::nullopt;
    std::string copy(text);
    std::free(text);
    return copy;
}

// Replaces every console time stamp ([yyyy-mm-dd hh:mm:ss]) with kStamp.
inline std::string maskTime(const std::string& text) {
    static const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])");
    return std::regex_replace(text, stamp, kStamp);
}

// One full console line with its time stamp masked, line end included.
inline std::string line(const std::string& message, const std::string& colour, const std::string& value) {
    return kBold + kStamp + kReset + kBold + message + kReset + colour + value + kReset + "\n";
}
inline std::string normal(const std::string& message, const std::string& value) {
    return line(message, kGreen, value);
}
inline std::string warning(const std::string& message, const std::string& value) {
    return line(message, kYellow, value);
}
inline std::string error(const std::string& message, const std::string& value) {
    return line(message, kRed, value);
}

// Masks the decimal value of an error line (a source line number) as "N".
inline std::string maskLineNumbers(const std::string& text) {
    static const std::regex number("\x1b\\[31m\\d+\x1b\\[0m");
    return std::regex_replace(text, number, kRed + "N" + kReset);
}

// Runs action with standard output captured; returns the output masked.
template <typename Action>
std::string console(Action action) {
    korvidane_test::StdoutCapture capture;
    action();
    return maskTime(capture.take());
}

// The messages of every log file in folder whose name starts with base,
// without the writer's time, level tag and ids, in file name order.
inline std::vector<std::string> logMessages(const std::string& folder, const std::string& base) {
    static const std::regex stamp(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (\[[A-Z ]{5}\])? \[\d{5}-\d{5}\] )");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(base, 0) == 0) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> messages;
    for (const auto& name : names) {
        std::ifstream in(name, std::ios::binary);
        for (std::string text; std::getline(in, text);)
            messages.push_back(std::regex_replace(text, stamp, ""));
    }
    return messages;
}

// A real profile "[section]" with "Log File" in folder and the given level.
inline std::string profileText(const std::string& section, const std::string& logFile, const std::string& level) {
    std::string text = "[" + section + "]\nLog File=" + logFile + "\n";
    if (!level.empty()) text += "Log Level=" + level + "\n";
    return text;
}

}  // namespace util_test

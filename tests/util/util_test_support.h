// Helpers for the utilities' tests: the text of real log files and of the
// profiles that configure them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace util_test {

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
inline std::string profileText(const std::string& section, const std::string& logFile,
                               const std::string& level) {
    std::string text = "[" + section + "]\nLog File=" + logFile + "\n";
    if (!level.empty()) text += "Log Level=" + level + "\n";
    return text;
}

}  // namespace util_test

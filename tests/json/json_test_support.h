// Helpers for the parameter map's tests: maps that release themselves and
// console lines with their time stamps and source line numbers masked.
#pragma once

#include <cctype>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json.h"
#include "test_support.h"
#include "util.h"

namespace json_test {

struct MapDeleter {
    void operator()(KorvidaneJsonMap* map) const { KorvidaneJsonFinal(map); }
};
using Map = std::unique_ptr<KorvidaneJsonMap, MapDeleter>;

using Units = std::vector<std::pair<std::string, std::string>>;

// Test name of a table row: its label with every other character than a
// letter or digit made "_".
template <typename Row>
std::string labelName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = info.param.label;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// A zero-filled map, as the service builds its replies.
inline Map emptyMap() { return Map(static_cast<KorvidaneJsonMap*>(calloc(1, sizeof(KorvidaneJsonMap)))); }

// A map filled through the text form of addKorvidaneJsonMapUnit.
inline Map buildMap(const Units& units) {
    Map map = emptyMap();
    for (const auto& [key, value] : units) addKorvidaneJsonMapUnit(map.get(), key.c_str(), value.c_str());
    return map;
}

// The units in use as (key, value) pairs, "<null>" for a missing value.
inline Units unitsOf(const KorvidaneJsonMap* map) {
    Units units;
    for (uint64_t i = 0; i < map->count; ++i) {
        const KorvidaneJsonUnit& unit = map->units[i];
        units.emplace_back(unit.key, unit.value != nullptr ? unit.value : "<null>");
    }
    return units;
}

// A returned text as a string ("<null>" for null), released afterwards.
inline std::string take(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    free(text);
    return copy;
}

const std::string kBold = "\x1b[1m";
const std::string kReset = "\x1b[0m";
const std::string kGreen = "\x1b[32m";
const std::string kYellow = "\x1b[33m";
const std::string kRed = "\x1b[31m";
// What a console time stamp becomes in masked output.
const std::string kStamp = "[T]";

// Console output of action, with time stamps replaced by kStamp and the line
// numbers of "... is null at Json <n>" and of "Memory allocate fail at line: "
// replaced by N.
template <typename Action>
std::string console(Action action) {
    korvidane_test::StdoutCapture capture;
    action();
    std::string text = capture.take();
    static const std::regex stamp(R"(\[\d+-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]|Unknow time)");
    static const std::regex nullLine(R"(is null at Json \d+)");
    static const std::regex failLine("(Memory allocate fail at line: \x1b\\[0m\x1b\\[31m)\\d+");
    text = std::regex_replace(text, stamp, kStamp);
    text = std::regex_replace(text, failLine, "$1N");
    return std::regex_replace(text, nullLine, "is null at Json N");
}

inline std::string line(const std::string& kind, const std::string& colour, const std::string& message,
                        const std::string& value) {
    return kBold + kStamp + kReset + kBold + "[" + PrefixName + "][" + kind + "] " + message + kReset + colour +
           value + kReset + "\n";
}
inline std::string normal(const std::string& message, const std::string& value) {
    return line("Normal", kGreen, message, value);
}
inline std::string warning(const std::string& message, const std::string& value) {
    return line("Warning", kYellow, message, value);
}
inline std::string error(const std::string& message, const std::string& value) {
    return line("Error", kRed, message, value);
}
// The warning for a missing argument, its line number masked.
inline std::string nullParameter(const std::string& name) {
    return warning("", "Parameter " + name + " is null at Json N");
}

// The error pair of a failed allocation, its line number masked.
inline std::string memoryFail() {
    return error("Memory allocate fail at file: ", "Json") + error("Memory allocate fail at line: ", "N");
}

}  // namespace json_test

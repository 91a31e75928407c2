// Console output as the suites compare it, byte for byte with the escapes:
// captured text with its time stamps and the source line numbers of the
// known diagnostics masked, and the exact lines expected in their place.
#pragma once

#include <cctype>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "buffers.h"
#include "console.h"

namespace korvidane_test {

// One object each for the whole program (inline), initialised before the
// tables of any file that includes this header.
inline const std::string kBold = "\x1b[1m";
inline const std::string kReset = "\x1b[0m";
inline const std::string kRed = "\x1b[31m";
inline const std::string kGreen = "\x1b[32m";
inline const std::string kYellow = "\x1b[33m";
// What a console time stamp becomes in masked output.
inline const std::string kStamp = "[T]";
// The prefix of lines printed before any log set-up.
inline const std::string kNoPrefix = "";

// ---- Masking -------------------------------------------------------------

// Replaces every console time stamp ([yyyy-mm-dd hh:mm:ss]) with kStamp.
inline std::string maskTime(const std::string& text) {
    static const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])");
    return std::regex_replace(text, stamp, kStamp);
}

// Replaces the source line numbers inside the known diagnostics with "N":
//   warning value "Parameter <name> is null at <source> <line>",
//   error value "Memory allocate fail at line: " <line>,
//   warning value "Error code <rv> = 0x<RV> at <line> line in <source>",
//   the utilities' error values after "Parameter <name> is null at  Tool:"
//   and "Memory allocation fail at file: Tool:".
// Nothing else changes, other numbers included.
inline std::string maskLineNumbers(const std::string& text) {
    static const std::regex nullParameter(R"((Parameter \w+ is null at \w+ )\d+)");
    static const std::regex allocateFail("(Memory allocate fail at line: \x1b\\[0m\x1b\\[31m)\\d+");
    static const std::regex errorCode(R"((Error code -?\d+ = 0x[0-9A-F]+ at )\d+( line in ))");
    static const std::regex toolLine(
        "((?:Parameter \\w+ is null at  Tool:|Memory allocation fail at file: "
        "Tool:)\x1b\\[0m\x1b\\[31m)\\d+");
    std::string out = std::regex_replace(text, nullParameter, "$1N");
    out = std::regex_replace(out, allocateFail, "$1N");
    out = std::regex_replace(out, errorCode, "$1N$2");
    return std::regex_replace(out, toolLine, "$1N");
}

// Whether the line numbers of the diagnostics are masked too.
enum class LineNumbers { Masked, Kept };

inline std::string masked(const std::string& text, LineNumbers numbers = LineNumbers::Masked) {
    const std::string out = maskTime(text);
    return numbers == LineNumbers::Masked ? maskLineNumbers(out) : out;
}

// Runs action with standard output captured; returns the output masked.
template <typename Action>
std::string console(Action action, LineNumbers numbers = LineNumbers::Masked) {
    StdoutCapture capture;
    action();
    return masked(capture.take(), numbers);
}

// Captured output masked and cut into lines without their line ends.
inline std::vector<std::string> consoleLines(const std::string& captured,
                                             LineNumbers numbers = LineNumbers::Masked) {
    return lines(masked(captured, numbers));
}

// The last n lines (all of them when there are fewer).
inline std::vector<std::string> tail(const std::vector<std::string>& all, size_t n) {
    return std::vector<std::string>(all.size() > n ? all.end() - long(n) : all.begin(), all.end());
}

// Sets the process-wide console prefix for a scope and puts back the one
// before it at the end, so that no test leaves its prefix to the next.
class ScopedPrefix {
public:
    explicit ScopedPrefix(const std::string& prefix) {
        ArrayCopy(saved_, sizeof saved_, PrefixName);
        ArrayCopy(PrefixName, sizeof PrefixName, prefix.c_str());
    }
    ~ScopedPrefix() { ArrayCopy(PrefixName, sizeof PrefixName, saved_); }
    ScopedPrefix(const ScopedPrefix&) = delete;
    ScopedPrefix& operator=(const ScopedPrefix&) = delete;

private:
    char saved_[sizeof PrefixName];
};

// ---- Expected lines ------------------------------------------------------

enum class Kind { Normal, Warning, Error };

inline std::string kindWord(Kind kind) {
    switch (kind) {
    case Kind::Normal:
        return "Normal";
    case Kind::Warning:
        return "Warning";
    case Kind::Error:
        return "Error";
    }
    return "";
}

inline std::string kindColour(Kind kind) {
    switch (kind) {
    case Kind::Normal:
        return kGreen;
    case Kind::Warning:
        return kYellow;
    case Kind::Error:
        return kRed;
    }
    return "";
}

// "[prefix][Kind] ", the start of a prefixed line's message.
inline std::string tag(const std::string& prefix, Kind kind) {
    return "[" + prefix + "][" + kindWord(kind) + "] ";
}

// One masked console line without its line end: the bold stamp, the bold
// message, the value in colour.
inline std::string consoleLine(const std::string& message, const std::string& colour,
                               const std::string& value) {
    return kBold + kStamp + kReset + kBold + message + kReset + colour + value + kReset;
}
// ... a prefixed line of kind, with the given prefix or the live PrefixName.
inline std::string consoleLine(const std::string& prefix, Kind kind, const std::string& message,
                               const std::string& value) {
    return consoleLine(tag(prefix, kind) + message, kindColour(kind), value);
}
inline std::string consoleLine(Kind kind, const std::string& message, const std::string& value) {
    return consoleLine(PrefixName, kind, message, value);
}

// The same lines as text, line end included, to compare whole outputs.
inline std::string line(const std::string& message, const std::string& colour, const std::string& value) {
    return consoleLine(message, colour, value) + "\n";
}
inline std::string normal(const std::string& prefix, const std::string& message, const std::string& value) {
    return consoleLine(prefix, Kind::Normal, message, value) + "\n";
}
inline std::string warning(const std::string& prefix, const std::string& message, const std::string& value) {
    return consoleLine(prefix, Kind::Warning, message, value) + "\n";
}
inline std::string error(const std::string& prefix, const std::string& message, const std::string& value) {
    return consoleLine(prefix, Kind::Error, message, value) + "\n";
}
inline std::string normal(const std::string& message, const std::string& value) {
    return normal(PrefixName, message, value);
}
inline std::string warning(const std::string& message, const std::string& value) {
    return warning(PrefixName, message, value);
}
inline std::string error(const std::string& message, const std::string& value) {
    return error(PrefixName, message, value);
}

// The warning for a missing argument of source, its line number masked.
inline std::string nullParameter(const std::string& prefix, const std::string& name,
                                 const std::string& source) {
    return warning(prefix, "", "Parameter " + name + " is null at " + source + " N");
}
inline std::string nullParameter(const std::string& name, const std::string& source) {
    return nullParameter(PrefixName, name, source);
}

// The error pair of a failed allocation in source, its line number masked.
inline std::string memoryFail(const std::string& prefix, const std::string& source) {
    return error(prefix, "Memory allocate fail at file: ", source) +
           error(prefix, "Memory allocate fail at line: ", "N");
}
inline std::string memoryFail(const std::string& source) { return memoryFail(PrefixName, source); }

// One expected line of the live prefix, rendered only when compared, so
// that tables built at start-up pick up the prefix a test sets.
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

// ---- Owned texts ---------------------------------------------------------

// The text of an owned result, which is freed; nullopt for no result.
inline std::optional<std::string> taken(char* text) {
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    std::free(text);
    return copy;
}

// The text of an owned result ("<null>" for no result), which is freed.
inline std::string take(char* text) { return taken(text).value_or("<null>"); }

// ---- Table rows ----------------------------------------------------------

// Test name of a table row: its label with every character other than a
// letter or digit made "_".
struct LabelName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        std::string name = info.param.label;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    }
};
inline constexpr LabelName labelName{};

}  // namespace korvidane_test

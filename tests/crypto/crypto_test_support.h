// Helpers for the cryptography tests: hex texts, captured console lines with
// their time stamps and source line numbers masked, and the line shapes the
// modules print.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

inline Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const unsigned char* data, size_t length) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string toHex(const Bytes& data) { return toHex(data.data(), data.size()); }

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

const std::string kBold = "\x1b[1m";
const std::string kReset = "\x1b[0m";
const std::string kRed = "\x1b[31m";
const std::string kGreen = "\x1b[32m";
const std::string kYellow = "\x1b[33m";

// Console time stamps become "[T]" and the source line numbers inside the
// diagnostics become "N": neither is fixed behaviour.
inline std::string mask(const std::string& text) {
    static const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])");
    static const std::regex errorCode(R"((Error code -?\d+ = 0x[0-9A-F]+ at )\d+( line in ))");
    static const std::regex nullParameter(R"((Parameter \w+ is null at \w+ )\d+)");
    static const std::regex lineValue("(Memory allocate fail at line: \x1b\\[0m\x1b\\[31m)\\d+");
    std::string out = std::regex_replace(text, stamp, "[T]");
    out = std::regex_replace(out, errorCode, "$1N$2");
    out = std::regex_replace(out, nullParameter, "$1N");
    return std::regex_replace(out, lineValue, "$1N");
}

// A prefixed line as printed before any log set-up (empty prefix).
inline std::string line(const std::string& kind, const std::string& message, const std::string& colour,
                        const std::string& value) {
    return kBold + "[T]" + kReset + kBold + "[][" + kind + "] " + message + kReset + colour + value + kReset + "\n";
}
inline std::string normal(const std::string& message, const std::string& value) {
    return line("Normal", message, kGreen, value);
}
inline std::string warning(const std::string& value) { return line("Warning", "", kYellow, value); }
inline std::string error(const std::string& message, const std::string& value) {
    return line("Error", message, kRed, value);
}
inline std::string memoryFail(const std::string& source) {
    return error("Memory allocate fail at file: ", source) + error("Memory allocate fail at line: ", "N");
}

// Runs action with standard output captured; returns the masked output.
template <typename Action>
std::string console(Action action) {
    korvidane_test::StdoutCapture capture;
    action();
    return mask(capture.take());
}

}  // namespace crypto_test

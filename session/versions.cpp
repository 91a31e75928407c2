// Dotted version comparison ("1.3.23.1214") for the minimums that pages ask
// of the service and of the adapter.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "result_codes.h"
#include "session_names.h"
#include "console.h"

namespace {

constexpr int32_t kMalformed = 3;

enum class PartError { None, NoDigits, OutOfRange };

// The first blank dropped and commas read as dots: "1, 3" and "1.3" are one
// version.
std::string normalised(const char* version) {
    std::string text = version;
    const size_t blank = text.find(' ');
    if (blank != std::string::npos) text.erase(blank, 1);
    for (char& ch : text) {
        if (ch == ',') ch = '.';
    }
    return text;
}

std::vector<std::string> parts(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The leading decimal number of part (white space and a sign allowed before
// it, anything after it ignored), held to 32 bits.
PartError toNumber(const std::string& part, int32_t& number) {
    const char* begin = part.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) return PartError::NoDigits;
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return PartError::OutOfRange;
    number = static_cast<int32_t>(value);
    return PartError::None;
}

bool toNumbers(const std::vector<std::string>& texts, std::vector<int32_t>& numbers) {
    for (const std::string& text : texts) {
        int32_t number = 0;
        const PartError error = toNumber(text, number);
        if (error == PartError::NoDigits) {
            printfColorErrorLine("invalid version format", "");
            return false;
        }
        if (error == PartError::OutOfRange) {
            printfColorErrorLine("version out of range", "");
            return false;
        }
        numbers.push_back(number);
    }
    return true;
}

}  // namespace

int32_t checkVersion(const char* minimum, const char* actual) {
    if (minimum == nullptr || actual == nullptr) return KORVIDANE_RESULT_NOT_AVAILABLE;
    const std::vector<std::string> minimumParts = parts(normalised(minimum));
    const std::vector<std::string> actualParts = parts(normalised(actual));
    if (minimumParts.size() != actualParts.size()) {
        printfColorErrorLine("both versions have different formats", "");
        return kMalformed;
    }
    std::vector<int32_t> low;
    std::vector<int32_t> real;
    if (!toNumbers(minimumParts, low) || !toNumbers(actualParts, real)) return kMalformed;
    for (size_t i = 0; i < low.size(); ++i) {
        if (low[i] != real[i]) return low[i] < real[i] ? -1 : 1;
    }
    return 0;
}

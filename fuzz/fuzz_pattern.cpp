// The allow-list's matcher against the standard library's ECMAScript
// matcher (libstdc++'s automaton mode) on an expression and a text, split
// at the first NUL byte: where both read the expression, their whole-text
// verdicts must agree. Forms only one of them reads are left alone; the
// matcher's own tests pin those.
#define _GLIBCXX_REGEX_STATE_LIMIT 4000

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <regex>
#include <string>

#include "pattern.h"

namespace {

constexpr size_t kLongestPiece = 64;

struct DifferentialTraits : std::regex_traits<char> {};
using Regex = std::basic_regex<char, DifferentialTraits>;

// 1 admitted, 0 refused, -1 the library did not read or finish it.
int libraryVerdict(const std::string& expression, const std::string& text) {
    try {
        Regex regex(expression, Regex::ECMAScript | Regex::icase | std::regex_constants::__polynomial);
        return std::regex_match(text, regex) ? 1 : 0;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    if (cut == std::string::npos || cut > kLongestPiece || size - cut - 1 > kLongestPiece) return 0;
    const std::string expression = input.substr(0, cut);
    const std::string text = input.substr(cut + 1);

    const korvidane_allowlist::Pattern pattern(expression, 8);
    std::string error;
    const bool ours = pattern.matchesWhole(text, error);
    if (!error.empty()) return 0;
    const int library = libraryVerdict(expression, text);
    if (library >= 0 && ours != (library == 1)) std::abort();
    return 0;
}

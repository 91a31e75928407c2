// Domain allow-list: list compilation and origin matching.

// The library builds each expression into an automaton in time quadratic in
// its size for chains of empty groups: "(?:){40000}" takes a minute, with
// the dispatcher lock held. Every list within KORVIDANE_ALLOWLIST_MAX_LIST
// that names hosts and wildcards needs well under this many states; larger
// automatons (brace repetitions) make the library throw, which refuses the
// origin. The knob is libstdc++'s; elsewhere it is an unused macro.
#define _GLIBCXX_REGEX_STATE_LIMIT 10000

#include "allowlist.h"

#include <cstring>
#include <exception>
// GCC 12 with the sanitizers reports the library's own std::function moves
// inside the regular-expression automaton as possibly uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
#include <string>
#include <vector>

#include "console.h"
#include "text.h"

namespace {

std::vector<std::string> vecDomainRegexs;
bool bIsUnlock = false;

// A traits type of our own gives this file its own instantiations of the
// library's templates, so the smaller state limit above cannot clash with
// another user of the library in the same program.
struct CheckUrlTraits : std::regex_traits<char> {};
using Regex = std::basic_regex<char, CheckUrlTraits>;

// Lists are written by web pages and "*" becomes "\S*": a backtracking
// matcher needs time exponential in the number of wildcards for a host that
// almost matches, and the dispatcher lock is held meanwhile. The linear
// (automaton) matcher of the standard library avoids that; it refuses
// back-references, which then end as a refused origin.
#if defined(__GLIBCXX__)
constexpr Regex::flag_type kLinearTime = std::regex_constants::__polynomial;
#else
constexpr Regex::flag_type kLinearTime = Regex::flag_type{};
#endif
constexpr Regex::flag_type kNoCase = Regex::ECMAScript | Regex::icase | kLinearTime;

const Regex& originPattern() {
    static const Regex pattern(
        "^https?:\\/\\/(((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)){3})"
        "|(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])"
        "(\\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9]))*))\\/?(:\\d+)?$",
        kNoCase);
    return pattern;
}

std::string trim(const std::string& piece) {
    static const char* const kBlanks = " \t\n\v\f\r";
    size_t first = piece.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    size_t last = piece.find_last_not_of(kBlanks);
    return piece.substr(first, last - first + 1);
}

// ".a.b" means "*.a.b" and "a." means "a.*".
std::string expandDots(std::string piece) {
    if (piece.empty()) return piece;
    if (piece.front() == '.') piece.insert(0, "*");
    if (piece.back() == '.') piece.push_back('*');
    return piece;
}

std::string toRegex(std::string piece) {
    replaceAll(piece, "*", "\\S*");
    replaceAll(piece, ".", "\\.");
    return piece;
}

std::vector<std::string> compileList(const char* list) {
    std::vector<std::string> pieces;
    splitString(list, pieces, ";");
    printfColorLine("Enable url check list", "");
    std::vector<std::string> regexs;
    for (const std::string& raw : pieces) {
        std::string piece = expandDots(trim(raw));
        if (piece.empty()) continue;
        printfColorLine("Url check list: ", piece.c_str());
        regexs.push_back(toRegex(piece));
    }
    return regexs;
}

// Every entry becomes one alternative that tolerates one trailing "/".
std::string combinedExpression() {
    std::string combined;
    for (const std::string& entry : vecDomainRegexs) {
        combined += "(" + entry;
        if (combined.back() == '/') combined.pop_back();
        combined += "\\/?)|";
    }
    if (!combined.empty()) combined.pop_back();
    return combined;
}

// The scheme is cut case-sensitively on purpose: "HTTP://x" leaves "HTTP".
std::string hostOf(const char* origin) {
    static const Regex scheme("https?:\\/\\/", Regex::ECMAScript);
    static const Regex port(":.*", Regex::ECMAScript);
    std::string host = std::regex_replace(std::string(origin), scheme, "");
    return std::regex_replace(host, port, "");
}

}  // namespace

void setUnlockURL(const char* list) {
    bIsUnlock = false;
    vecDomainRegexs.clear();
    if (list == nullptr || list[0] == '\0') return;
    size_t length = std::strlen(list);
    if (length > KORVIDANE_ALLOWLIST_MAX_LIST) {
        printfColorWarningLine("Url check list too long: ", static_cast<int>(length));
        return;
    }
    try {
        vecDomainRegexs = compileList(list);
    } catch (const std::exception& e) {
        printfColorWarningLine("setUnlockURL exception: ", e.what());
        vecDomainRegexs.clear();
    }
}

void unlock(const char* origin) {
    if (origin != nullptr && std::strlen(origin) > KORVIDANE_ALLOWLIST_MAX_ORIGIN) {
        printfColorWarningLine("Input domain too long: ", static_cast<int>(std::strlen(origin)));
        return;
    }
    try {
        if (origin == nullptr || !std::regex_match(origin, originPattern())) {
            printfColorWarningLine("[Warning] ", "Input domain is not url");
            return;
        }
        if (bIsUnlock || vecDomainRegexs.empty()) return;
        printfColorLine("Unlock original domain input: ", origin);
        Regex allowed(combinedExpression(), kNoCase);
        if (std::regex_match(hostOf(origin), allowed)) bIsUnlock = true;
    } catch (const std::exception& e) {
        printfColorWarningLine("unlock exception: ", e.what());
    }
}

bool isUrlUnlock() {
    return bIsUnlock;
}

void freeCheckURL() {
    vecDomainRegexs.clear();
    bIsUnlock = false;
}

bool checkDomain(const char* origin) {
    bIsUnlock = false;
    unlock(origin);
    return bIsUnlock;
}

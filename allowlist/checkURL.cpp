// Domain allow-list: list compilation and origin matching.
#include "allowlist.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "console.h"
#include "pattern.h"
#include "text.h"

namespace {

using korvidane_allowlist::Pattern;

// One regular expression per list entry, in list order and still as text: they are joined and
// compiled only when unlock matches an origin, so a syntax error in the list shows up there and
// not in setUnlockURL.
std::vector<std::string> vecDomainRegexs;
bool bIsUnlock = false;

// The list puts each entry in one group of its own.
constexpr unsigned kListNesting = KORVIDANE_ALLOWLIST_MAX_NESTING + 1;

// The shape an origin must have before its host is compared with the list. A host name label holds
// 1 to 63 characters (one, up to 61, one) and cannot begin or end with "-". User names, paths and
// queries do not match; one "/" may stand before the port.
const Pattern& originPattern() {
    // Compiled on the first call and kept for later ones.
    static const Pattern pattern(
        "^https?:\\/\\/"
        "(((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)){3})"
        "|(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])"
        "(\\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9]))*))\\/?(:\\d+)?$",
        kListNesting);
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
    // front and back need a character to look at.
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
        // Drops the blank pieces of lists such as "a;;b" or "a; ", so a blank-only list yields no
        // expressions at all.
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
        // "login.example/" loses its own slash here, so that the optional one below gives
        // "(login\.example\/?)".
        if (combined.back() == '/') combined.pop_back();
        combined += "\\/?)|";
    }
    // Removes the last "|", which would otherwise add an empty alternative.
    if (!combined.empty()) combined.pop_back();
    return combined;
}

// The scheme is cut case-sensitively on purpose: "HTTP://x" leaves "HTTP".
// A well-formed origin holds "://" once, after its scheme, and its first
// ":" after that starts the port.
std::string hostOf(const std::string& origin) {
    std::string host = origin;
    for (const char* scheme : {"http://", "https://"}) {
        if (host.compare(0, std::strlen(scheme), scheme) == 0) {
            host.erase(0, std::strlen(scheme));
            break;
        }
    }
    return host.substr(0, host.find(':'));
}

// The verdict of matching text against pattern; a failure of the engine
// (compiling included) is warned and refuses.
bool matches(const Pattern& pattern, const std::string& text) {
    std::string error;
    bool verdict = pattern.matchesWhole(text, error);
    if (!error.empty()) printfColorWarningLine("unlock exception: ", error.c_str());
    return verdict;
}

}  // namespace

void setUnlockURL(const char* list) {
    // Cleared before any check, so a refused list leaves neither the old entries nor an old
    // verdict behind.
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
        // The shape is checked first, even when the verdict is already set, because hostOf relies
        // on a well-formed origin.
        if (origin == nullptr || !matches(originPattern(), origin)) {
            printfColorWarningLine("[Warning] ", "Input domain is not url");
            return;
        }
        if (bIsUnlock || vecDomainRegexs.empty()) return;
        printfColorLine("Unlock original domain input: ", origin);
        // All entries form one expression, so one that does not compile makes the whole list
        // refuse.
        if (matches(Pattern(combinedExpression(), kListNesting), hostOf(origin))) bIsUnlock = true;
    } catch (const std::exception& e) {
        printfColorWarningLine("unlock exception: ", e.what());
    }
}

bool isUrlUnlock() { return bIsUnlock; }

void freeCheckURL() {
    vecDomainRegexs.clear();
    bIsUnlock = false;
}

bool checkDomain(const char* origin) {
    // unlock only ever sets the verdict, so an earlier success would otherwise be returned for
    // this origin.
    bIsUnlock = false;
    unlock(origin);
    return bIsUnlock;
}

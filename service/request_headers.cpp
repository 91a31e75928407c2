// The request headers the service reads, gathered in one pass over the
// library's list instead of one lookup (a walk of the whole list) each.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "service_internal.h"

namespace {

struct HeaderName {
    std::string_view lowerCase;  // letters and dashes
    const char* RequestHeaders::*slot;
};

constexpr HeaderName kHeaderNames[] = {
    {"host", &RequestHeaders::host},
    {"origin", &RequestHeaders::origin},
    {"referer", &RequestHeaders::referer},
    {"content-length", &RequestHeaders::contentLength},
    {"connection", &RequestHeaders::connection},
    {"access-control-request-method", &RequestHeaders::requestMethod},
    {"access-control-request-private-network", &RequestHeaders::requestPrivateNetwork},
};
constexpr size_t kNameCount = sizeof kHeaderNames / sizeof kHeaderNames[0];
constexpr size_t kShortestName = 4;
constexpr size_t kLongestName = 38;

constexpr bool lettersAndDashes(std::string_view name) {
    for (char c : name)
        if (c != '-' && (c < 'a' || c > 'z')) return false;
    return true;
}

// The name of each length, or kNameCount.
constexpr std::array<size_t, kLongestName + 1> kNameOfLength = [] {
    std::array<size_t, kLongestName + 1> table{};
    for (size_t& entry : table) entry = kNameCount;
    for (size_t i = 0; i < kNameCount; ++i) table[kHeaderNames[i].lowerCase.size()] = i;
    return table;
}();

static_assert(
    [] {
        size_t named = 0;
        for (size_t entry : kNameOfLength) named += entry != kNameCount;
        for (const HeaderName& name : kHeaderNames)
            if (!lettersAndDashes(name.lowerCase) || name.lowerCase.size() < kShortestName) return false;
        return named == kNameCount;
    }(),
    "the names are of distinct lengths, of letters and dashes, none shorter than a word of four");

template <class Word>
Word load(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// A word of the key against the same word of a name in lower case: the
// key's ASCII letters fold to lower case, as the library's comparison
// does, and its other bytes must match exactly. A letter of a name has the
// 0x40 bit, a dash has not; that bit, shifted, is the bit that folds.
template <class Word>
bool sameWord(const char* key, const char* name) {
    const Word lower = load<Word>(name);
    const Word letterBits = static_cast<Word>(0x4040404040404040u);
    return (load<Word>(key) | ((lower & letterBits) >> 1)) == lower;
}

// Words that overlap at the end cover any length from the word's size on.
template <class Word>
bool sameText(const char* key, const char* name, size_t length) {
    for (size_t at = 0; at + sizeof(Word) < length; at += sizeof(Word))
        if (!sameWord<Word>(key + at, name + at)) return false;
    const size_t last = length - sizeof(Word);
    return sameWord<Word>(key + last, name + last);
}

bool sameName(std::string_view lowerCase, const char* key) {
    return lowerCase.size() < sizeof(uint64_t) ? sameText<uint32_t>(key, lowerCase.data(), lowerCase.size())
                                               : sameText<uint64_t>(key, lowerCase.data(), lowerCase.size());
}

// Keeps the first header of each name: the one a lookup would find.
MHD_Result keepHeader(void* headers, MHD_ValueKind /*kind*/, const char* key, size_t keyLength,
                      const char* value, size_t /*valueLength*/) {
    if (keyLength < kShortestName || keyLength > kLongestName) return MHD_YES;
    const size_t index = kNameOfLength[keyLength];
    if (index == kNameCount) return MHD_YES;
    const char*& slot = static_cast<RequestHeaders*>(headers)->*kHeaderNames[index].slot;
    if (slot == nullptr && sameName(kHeaderNames[index].lowerCase, key)) slot = value;
    return MHD_YES;
}

}  // namespace

RequestHeaders readRequestHeaders(MHD_Connection* connection) {
    RequestHeaders headers;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, keepHeader, &headers);
    return headers;
}

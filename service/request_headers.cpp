// The request headers the service reads, gathered in one pass over the
// library's list instead of one lookup (a walk of the whole list) each.
#include <array>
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
            if (!lettersAndDashes(name.lowerCase)) return false;
        return named == kNameCount;
    }(),
    "the names are of distinct lengths, of lower-case letters and dashes");

// ASCII letters compare without regard to case, as the library's own
// lookup compares names; every other byte must match exactly.
bool sameName(std::string_view lowerCase, const char* key) {
    for (size_t i = 0; i < lowerCase.size(); ++i) {
        const char c = key[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerCase[i]) return false;
    }
    return true;
}

// Keeps the first header of each name: the one a lookup would find.
MHD_Result keepHeader(void* headers, MHD_ValueKind /*kind*/, const char* key, size_t keyLength,
                      const char* value, size_t /*valueLength*/) {
    if (keyLength > kLongestName) return MHD_YES;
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

// Substring replacement, JSON escape undoing, case folding, ranges and padding.
#include "text.h"
#include "buffers.h"
#include "console.h"
#include "encoding.h"
#include "text_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

using tool_detail::Substitution;

// Undone one after another over the whole text, in this order; a doubled
// backslash is deliberately left alone.
const Substitution kJsonEscapes[] = {
    {"\\r", '\r'},       {"\\n", '\n'},       {"\\t", '\t'}, {"\\u000f", '\x0f'},
    {"\\u000e", '\x0e'}, {"\\u001b", '\x1b'}, {"\\\"", '"'},
};

// The entry of the table whose sequence starts at text, or null.
const Substitution* sequenceAt(const char* text, const Substitution* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const size_t length = std::strlen(table[i].sequence);
        if (std::strncmp(text, table[i].sequence, length) == 0) return &table[i];
    }
    return nullptr;
}

size_t countOccurrences(const char* text, const char* part, size_t partLength) {
    size_t count = 0;
    for (const char* hit = std::strstr(text, part); hit != nullptr; hit = std::strstr(hit + partLength, part))
        ++count;
    return count;
}

}  // namespace

char* replace(const char* text, const char* oldText, const char* newText) {
    if (text == nullptr) return nullptr;
    if (oldText == nullptr) oldText = "";
    if (newText == nullptr) newText = "";
    size_t oldLength = std::strlen(oldText);
    if (oldLength == 0) return newMem(text);

    size_t newLength = std::strlen(newText);
    size_t count = countOccurrences(text, oldText, oldLength);
    size_t kept = std::strlen(text) - count * oldLength;
    if (newLength != 0 && count > (SIZE_MAX - 1 - kept) / newLength) return nullptr;
    char* result = newMemSize(kept + count * newLength + 1);
    if (result == nullptr) return nullptr;

    char* out = result;
    const char* rest = text;
    for (const char* hit = std::strstr(rest, oldText); hit != nullptr; hit = std::strstr(rest, oldText)) {
        size_t stretch = static_cast<size_t>(hit - rest);
        std::memcpy(out, rest, stretch);
        std::memcpy(out + stretch, newText, newLength);
        out += stretch + newLength;
        rest = hit + oldLength;
    }
    std::memcpy(out, rest, std::strlen(rest));
    return result;
}

void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    // An empty pattern matches everywhere and would never let the scan end.
    if (pattern.empty()) return;
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at)) {
        text.replace(at, pattern.size(), replacement);
        at += replacement.size();
    }
}

void remove_substring(std::string& text, const std::string& part) {
    size_t at = text.find(part);
    if (at != std::string::npos) text.erase(at, part.size());
}

char* Base64DecodeFix(const char* text) {
    char* result = newMem(text);
    if (result != nullptr) undoJsonEscapes(result);
    return result;
}

size_t undoJsonEscapes(char* text) {
    if (text == nullptr) return 0;
    return tool_detail::substituteInPlace(text, kJsonEscapes, std::size(kJsonEscapes));
}

bool startsWith(const char* prefix, const char* text) {
    if (prefix == nullptr) return true;
    if (text == nullptr) return false;
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool endsWith(const char* suffix, const char* text) {
    if (suffix == nullptr) return true;
    if (text == nullptr) return false;
    size_t suffixLength = std::strlen(suffix);
    size_t textLength = std::strlen(text);
    return textLength >= suffixLength &&
           std::memcmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

char* getRangeValue(const char* text, int start, int end) {
    if (text == nullptr || start < 0 || end < start) return nullptr;
    // A range running past the terminator is refused rather than read.
    size_t stop = static_cast<size_t>(end);
    if (strnlen(text, stop) < stop) return nullptr;
    size_t length = stop - static_cast<size_t>(start);
    char* result = newMemSize(length + 1);
    if (result != nullptr) std::memcpy(result, text + start, length);
    return result;
}

char* UpToLow(const char* text) {
    if (text == nullptr) {
        printfColorErrorLine("Parameter input is null at  Tool:", __LINE__);
        return nullptr;
    }
    char* result = newMem(text);
    if (result == nullptr) return nullptr;
    // ASCII only: bytes of multi-byte characters must stay as they are.
    for (char* c = result; *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    }
    return result;
}

char* PaddingWith(const char* text, int width, char fill) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    // A text wider than the field is kept whole, as printf's field widths do.
    size_t total = width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) : length;
    char* result = newMemSize(total + 1);
    if (result == nullptr) return nullptr;
    std::memset(result, fill, total - length);
    std::memcpy(result + total - length, text, length);
    return result;
}

char* PaddingWith(int value, int width, char fill) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", value);
    return PaddingWith(digits, width, fill);
}

namespace tool_detail {

size_t substituteInPlace(char* text, const Substitution* table, size_t count) {
    const char lead = table[0].sequence[0];
    const char* in = text;
    char* out = text;
    for (;;) {
        const char* next = std::strchr(in, lead);
        const size_t stretch = next != nullptr ? static_cast<size_t>(next - in) : std::strlen(in);
        if (out != in) std::memmove(out, in, stretch);
        out += stretch;
        in += stretch;
        if (next == nullptr) break;
        const Substitution* hit = sequenceAt(in, table, count);
        *out++ = hit != nullptr ? hit->character : lead;
        in += hit != nullptr ? std::strlen(hit->sequence) : 1;
    }
    // What the text gave up at its end still holds request data.
    const size_t length = static_cast<size_t>(out - text);
    std::memset(out, 0, static_cast<size_t>(in - out));
    return length;
}

}  // namespace tool_detail

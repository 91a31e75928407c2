// Hexadecimal coding of byte strings.
#include "encoding.h"
#include "buffers.h"
#include "console.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Anything that is not a hex digit reads as 0, so a stray character spoils one
// nibble instead of the whole text.
unsigned char nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    return 0;
}

}  // namespace

char* HexDecode(const char* text) {
    if (text == nullptr) {
        printfColorErrorLine("Parameter input is null at  Tool:", __LINE__);
        return nullptr;
    }
    size_t count = std::strlen(text) / 2;
    char* bytes = newMemSize(count + 1);
    if (bytes == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1]));
    }
    return bytes;
}

char* HexEncode(const unsigned char* bytes, size_t length) {
    if (bytes == nullptr || length > (SIZE_MAX - 1) / 2) return nullptr;
    char* text = newMemSize(2 * length + 1);
    if (text == nullptr) return nullptr;
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kUpperDigits[bytes[i] >> 4];
        text[2 * i + 1] = kUpperDigits[bytes[i] & 0x0F];
    }
    return text;
}

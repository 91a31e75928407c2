// Standard padded Base64 (RFC 4648 alphabet), tolerant of form-encoded input.
#include "encoding.h"
#include "buffers.h"
#include "console.h"
#include "text_internal.h"

#include <array>
#include <climits>
#include <cstring>
#include <iterator>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kOutside = 64;

constexpr std::array<unsigned char, 256> makeDecodingTable() {
    std::array<unsigned char, 256> table{};
    for (auto& value : table) value = kOutside;
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<unsigned char, 256> kDecoding = makeDecodingTable();

// Longest text whose encoding buffer (Base64encode_len + 1) still fits an int.
constexpr size_t kLargestEncodable = (INT_MAX - 2) / 4 * 3;

// Pages post Base64 inside form bodies, where these three arrive percent-encoded.
const tool_detail::Substitution kFormEscapes[] = {{"%2B", '+'}, {"%2F", '/'}, {"%3D", '='}};

unsigned value(const char* text, size_t at) { return kDecoding[static_cast<unsigned char>(text[at])]; }

// Everything from the first character outside the alphabet on is not data,
// so padding, blanks and line ends all end the input.
size_t alphabetPrefix(const char* text) {
    size_t count = 0;
    while (kDecoding[static_cast<unsigned char>(text[count])] != kOutside) ++count;
    return count;
}

// The Base64decode_len of a text with count leading alphabet characters.
int decodedLength(size_t count) { return static_cast<int>((count + 3) / 4 * 3 + 1); }

char* encodeGroups(const unsigned char* in, size_t length, char* out) {
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    if (i == length) return out;
    unsigned group = in[i] << 16;
    if (i + 1 < length) group |= in[i + 1] << 8;
    *out++ = kAlphabet[(group >> 18) & 0x3F];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    *out++ = i + 1 < length ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *out++ = '=';
    return out;
}

// The leading alphabet characters of the length characters at in: three
// bytes for each whole group of four, n - 1 bytes for a last group of n (a
// lone last character gives none). The text is read once, each group
// tested for the end of the alphabet as it is decoded. Returns the byte
// behind the last one written.
unsigned char* decodeAlphabet(const char* in, size_t length, unsigned char* out) {
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const unsigned a = value(in, i), b = value(in, i + 1), c = value(in, i + 2), d = value(in, i + 3);
        if (((a | b | c | d) & kOutside) != 0) break;
        const unsigned group = (a << 18) | (b << 12) | (c << 6) | d;
        *out++ = static_cast<unsigned char>(group >> 16);
        *out++ = static_cast<unsigned char>(group >> 8);
        *out++ = static_cast<unsigned char>(group);
    }
    // What is left is less than a group once the alphabet ends in it.
    unsigned last[3] = {};
    size_t count = 0;
    while (count < 3 && i + count < length && (last[count] = value(in, i + count)) != kOutside) ++count;
    if (count >= 2) *out++ = static_cast<unsigned char>((last[0] << 2) | (last[1] >> 4));
    if (count == 3) *out++ = static_cast<unsigned char>((last[1] << 4) | (last[2] >> 2));
    return out;
}

// Bytes decoded after a NUL are no part of the text, and a wipe that goes by
// the text's length would leave them behind.
void clearAfterText(char* decoded, size_t size) {
    const size_t length = strnlen(decoded, size);
    std::memset(decoded + length, 0, size - length);
}

// Decodes the length characters at text into decoded, a zero-filled
// buffer of Base64DecodedRoom(length) bytes (null gives null). The room
// for the whole text lets it be read once: the data ends where the
// alphabet does, and the zero-filled room after it stays so.
char* decodeInto(char* decoded, const char* text, size_t length) {
    if (decoded == nullptr) return nullptr;
    const unsigned char* end = decodeAlphabet(text, length, reinterpret_cast<unsigned char*>(decoded));
    clearAfterText(decoded, static_cast<size_t>(end - reinterpret_cast<unsigned char*>(decoded)));
    return decoded;
}

}  // namespace

int Base64encode_len(int length) { return (length + 2) / 3 * 4 + 1; }

char* Base64Encode(const char* text) {
    if (text == nullptr) {
        printfColorErrorLine("Parameter input is null at  Tool:", __LINE__);
        return nullptr;
    }
    size_t length = std::strlen(text);
    if (length > kLargestEncodable) {
        printfColorErrorLine("Memory allocation fail at file: Tool:", __LINE__);
        return nullptr;
    }
    char* encoded = newMemSize(static_cast<size_t>(Base64encode_len(static_cast<int>(length))) + 1);
    if (encoded != nullptr) Base64EncodeTo(encoded, text, length);
    return encoded;
}

size_t Base64EncodedSize(size_t length) { return (length + 2) / 3 * 4; }

char* Base64EncodeTo(char* out, const char* text, size_t length) {
    return encodeGroups(reinterpret_cast<const unsigned char*>(text), length, out);
}

int Base64decode_len(const char* text) { return decodedLength(text == nullptr ? 0 : alphabetPrefix(text)); }

char* Base64Decode(const char* text) {
    if (text == nullptr) return nullptr;
    char* data = newMem(text);
    if (data == nullptr) return nullptr;
    undoBase64FormEscapes(data);
    char* decoded = Base64DecodeUnescaped(data);
    wipeFreeText(data);
    return decoded;
}

size_t undoBase64FormEscapes(char* text) {
    if (text == nullptr) return 0;
    return tool_detail::substituteInPlace(text, kFormEscapes, std::size(kFormEscapes));
}

size_t Base64DecodedRoom(size_t length) { return static_cast<size_t>(decodedLength(length)) + 1; }

char* Base64DecodeUnescaped(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    return decodeInto(newMemSize(Base64DecodedRoom(length)), text, length);
}

char* Base64DecodeUnescapedKept(const char* text, size_t length) {
    return decodeInto(newKeptSize(Base64DecodedRoom(length)), text, length);
}

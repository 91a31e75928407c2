// Encodings ("Tool"): Base64 as pages send it, the JSON escapes of member
// values, and hexadecimal.
#pragma once

#include <cstddef>

// (length + 2) / 3 * 4 + 1: encoded size including the NUL.
int Base64encode_len(int length);
// Padded Base64 of a text; caller frees. Null prints an error line and gives null.
char* Base64Encode(const char* text);
// Characters in the padded Base64 of length bytes, without a terminator.
size_t Base64EncodedSize(size_t length);
// Writes the padded Base64 of the length bytes at text to out, which has room
// for Base64EncodedSize(length) characters; writes no terminator and returns
// the byte behind the last one written. For texts built in one buffer.
char* Base64EncodeTo(char* out, const char* text, size_t length);
// (k + 3) / 4 * 3 + 1 for the k leading alphabet characters of text.
int Base64decode_len(const char* text);
// Decodes Base64 that may carry %2B, %2F and %3D, up to the first character
// outside the alphabet; the result is a NUL-terminated text the caller frees.
// Null gives null.
char* Base64Decode(const char* text);
// The form escapes Base64Decode undoes, undone in the text itself: it
// shrinks, the bytes freed at its end become zeros, and its new length is
// returned. For a text too large to copy once more. Null gives 0.
size_t undoBase64FormEscapes(char* text);
// Base64Decode of a text whose form escapes are already undone (they are
// not undone again); the result is the same, and the caller frees it.
char* Base64DecodeUnescaped(const char* text);
// The bytes Base64DecodeUnescaped allocates for a text of length characters.
size_t Base64DecodedRoom(size_t length);
// Base64DecodeUnescaped of the length characters of text (no NUL among
// them) into newKeptSize(Base64DecodedRoom(length)), for a request's own
// text: given back with wipeKeep (or freed). Null when that fails.
char* Base64DecodeUnescapedKept(const char* text, size_t length);
// Copy with the JSON escapes \r \n \t \u000f \u000e \u001b \" undone (no
// Base64 involved); caller frees; null gives null.
char* Base64DecodeFix(const char* text);
// The same escapes undone in the text itself, as undoBase64FormEscapes does
// with its own; returns the new length. Null gives 0.
size_t undoJsonEscapes(char* text);
// Bytes of the hex digit pairs (others count as 0), NUL-terminated; caller
// frees. Null prints an error line and gives null.
char* HexDecode(const char* text);
// 2 * length upper-case hex digits; caller frees; null bytes give null.
char* HexEncode(const unsigned char* bytes, size_t length);

// Reader of INI-style profiles: one value per call, the file opened and
// closed every time, so an edited profile is seen on the next read.
#include "log.h"
#include "log_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qzlog_internal {

namespace {

// Headers are searched in pieces of this many characters at most.
constexpr int kHeaderPiece = 255;
// GetIniProfileInt reads the value into a buffer of this size.
constexpr int kNumberCapacity = 256;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename Char>
Char* skipBlanks(Char* text) {
    while (isBlank(*text)) ++text;
    return text;
}

// Names and keys match only in full, so "Log" never matches "Log Level".
bool sameName(const char* text, size_t length, const char* name) {
    if (std::strlen(name) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (asciiLower(text[i]) != asciiLower(name[i])) return false;
    }
    return true;
}

// Reads the next piece of at most room - 1 characters: one line with its
// end, or the first part of a longer line (its rest is the next piece).
bool readPiece(FILE* file, char* piece, int room) { return std::fgets(piece, room, file) != nullptr; }

// A null name accepts any header, one with an empty name included, since
// every header ends the section before it.
bool isSection(const char* line, const char* name) {
    const char* open = skipBlanks(line);
    if (*open != '[') return false;
    const char* end = line + std::strlen(line);
    while (end > open && isBlank(end[-1])) --end;
    if (end - open < 2 || end[-1] != ']') return false;
    if (name == nullptr) return true;
    const char* nameStart = skipBlanks(open + 1);
    const char* nameEnd = end - 1;
    while (nameEnd > nameStart && isBlank(nameEnd[-1])) --nameEnd;
    if (nameEnd == nameStart) return false;
    return sameName(nameStart, static_cast<size_t>(nameEnd - nameStart), name);
}

// The value's start inside line when line is an entry of key, else null.
char* getValue(char* line, const char* key) {
    char* start = skipBlanks(line);
    if (*start == ';') return nullptr;
    char* equals = std::strchr(start, '=');
    if (equals == nullptr) return nullptr;
    if (!sameName(start, static_cast<size_t>(equals - start), key)) return nullptr;
    return equals + 1;
}

// Drops the line end and, when the value opens a quote that closes later,
// everything outside the outermost pair of that quote. Works in place.
void trimQuote(char* value) {
    size_t length = std::strlen(value);
    while (length > 0 && (value[length - 1] == '\r' || value[length - 1] == '\n')) value[--length] = '\0';
    const char* first = skipBlanks(value);
    if (*first != '"' && *first != '\'') return;
    const char* closing = std::strrchr(first + 1, *first);
    if (closing == nullptr) return;
    const size_t inner = static_cast<size_t>(closing - (first + 1));
    std::memmove(value, first + 1, inner);
    value[inner] = '\0';
}

// Moves file past the header of section name; false when there is none.
bool gotoSection(FILE* file, const char* name) {
    char piece[kHeaderPiece + 1];
    while (readPiece(file, piece, sizeof piece)) {
        if (isSection(piece, name)) return true;
    }
    return false;
}

// Reads the entry key from the lines up to the next header into output.
// The pieces are read into output itself: the value is never longer than
// the piece it came from, and no second buffer of the caller's size is
// needed.
int getEntry(FILE* file, const char* key, char* output, int capacity) {
    if (key == nullptr || output == nullptr || capacity <= 0) return INI_KEY_MISSING;
    output[0] = '\0';
    // With room for the NUL only, no piece could ever be read.
    if (capacity < 2) return INI_KEY_MISSING;
    while (readPiece(file, output, capacity)) {
        if (isSection(output, nullptr)) break;
        char* value = getValue(output, key);
        if (value != nullptr) {
            trimQuote(value);
            std::memmove(output, value, std::strlen(value) + 1);
            return INI_FOUND;
        }
    }
    output[0] = '\0';
    return INI_KEY_MISSING;
}

}  // namespace

int leadingNumber(const char* text) {
    const long number = std::strtol(text, nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

}  // namespace qzlog_internal

using namespace qzlog_internal;

extern "C" int GetIniProfileString(const char* section, const char* key, char* output, int capacity,
                                   const char* path) {
    if (path == nullptr) return INI_FILE_UNREADABLE;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "r"));
    if (!file) return INI_FILE_UNREADABLE;
    if (!gotoSection(file.get(), section)) return INI_SECTION_MISSING;
    return getEntry(file.get(), key, output, capacity);
}

extern "C" int GetIniProfileInt(const char* section, const char* key, const char* path) {
    char value[kNumberCapacity] = {0};
    if (GetIniProfileString(section, key, value, sizeof value, path) != INI_FOUND) return 0;
    return leadingNumber(value);
}

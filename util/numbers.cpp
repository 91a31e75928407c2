// Number parsing with a per-thread result code.
#include "numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

thread_local int LastErrorCode = 0;

namespace {

// Only digits, with a minus sign allowed as the very first character.
bool isStrictDecimal(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (c == text && *c == '-') continue;
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

// The C library's conversion: leading blanks, a sign, digits; the rest is ignored.
long long convert(const char* text, int radix) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, radix);
    if (end == text || errno != 0) {
        LastErrorCode = KORVIDANE_ERR_NOT_NUMBER;
        return 0;
    }
    LastErrorCode = 0;
    return value;
}

}  // namespace

long long charToLong(const char* text) { return charToLong(text, false); }

long long charToLong(const char* text, bool strict) {
    if (text == nullptr) {
        LastErrorCode = KORVIDANE_ERR_NULL_NUMBER;
        return 0;
    }
    if (strict && !isStrictDecimal(text)) {
        LastErrorCode = KORVIDANE_ERR_NOT_NUMBER;
        return 0;
    }
    return convert(text, 10);
}

long long charToLong(const char* text, int radix) {
    if (text == nullptr) {
        LastErrorCode = KORVIDANE_ERR_NULL_NUMBER;
        return 0;
    }
    return convert(text, radix);
}

bool isCharToLongError() {
    return LastErrorCode == KORVIDANE_ERR_NOT_NUMBER || LastErrorCode == KORVIDANE_ERR_NULL_NUMBER;
}

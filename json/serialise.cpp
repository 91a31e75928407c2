// The text forms of a map: the reply body sent back to the web page, and
// the request text the service writes for an adapter's text entry point.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "json_private.h"
#include "buffers.h"
#include "encoding.h"

namespace {

char* appendText(char* cursor, const char* text, size_t length) {
    std::memcpy(cursor, text, length);
    return cursor + length;
}

// The lengths of a unit's key and value, measured once for both passes.
struct UnitLengths {
    size_t key;
    size_t value;
};

// Length of {"key": "value", ...} over the units that have a value; the
// lengths of those units go to lengths.
size_t joinedLength(const KorvidaneJsonMap* map, size_t count, bool base64, UnitLengths* lengths) {
    size_t length = 2;  // the braces
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const KorvidaneJsonUnit& unit = map->units[i];
        if (unit.value == nullptr) continue;
        lengths[i] = UnitLengths{std::strlen(unit.key), std::strlen(unit.value)};
        const size_t valueLength = base64 ? Base64EncodedSize(lengths[i].value) : lengths[i].value;
        // "key": "value" is six characters beside key and value; ", " goes before all but the first
        length += lengths[i].key + valueLength + 6 + (written++ > 0 ? 2 : 0);
    }
    return length;
}

// Writes the text joinedLength measured, with its terminator, into text.
void joinUnits(char* text, const KorvidaneJsonMap* map, size_t count, bool base64,
               const UnitLengths* lengths) {
    char* cursor = appendText(text, "{", 1);
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const KorvidaneJsonUnit& unit = map->units[i];
        if (unit.value == nullptr) continue;
        cursor = written++ > 0 ? appendText(cursor, ", \"", 3) : appendText(cursor, "\"", 1);
        cursor = appendText(cursor, unit.key, lengths[i].key);
        cursor = appendText(cursor, "\": \"", 4);
        cursor = base64 ? Base64EncodeTo(cursor, unit.value, lengths[i].value)
                        : appendText(cursor, unit.value, lengths[i].value);
        cursor = appendText(cursor, "\"", 1);
    }
    appendText(cursor, "}", 2);
}

void appendEscaped(std::string& out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", ch);
            out += escape;
        } else {
            out += static_cast<char>(ch);
        }
    }
}

}  // namespace

char* getKorvidaneMapString(const KorvidaneJsonMap* map, bool base64) {
    if (map == nullptr) {
        reportJsonNullParameter("inputKorvidaneJson", __LINE__);
        return nullptr;
    }
    size_t count = map->count < KORVIDANE_JSON_MAP_UNITS ? map->count : KORVIDANE_JSON_MAP_UNITS;
    UnitLengths lengths[KORVIDANE_JSON_MAP_UNITS];
    // A short reply takes one of the thread's kept blocks (buffers.h).
    char* text = newKeptSize(joinedLength(map, count, base64, lengths) + 1);
    if (text == nullptr) {
        reportJsonMemoryFail(__LINE__);
        return nullptr;
    }
    joinUnits(text, map, count, base64, lengths);
    return text;
}

// The service's own maps have no text they were parsed from, and the origin
// in "url" comes from the client: every value is escaped, so a text entry
// point always receives one well-formed JSON object.
char* getKorvidaneMapRequestString(const KorvidaneJsonMap* map) {
    try {
        std::string text = "{";
        for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
            const KorvidaneJsonUnit& unit = map->units[i];
            if (unit.value == nullptr) continue;
            if (text.size() > 1) text += ", ";
            text += '"';
            appendEscaped(text, unit.key);
            text += "\": \"";
            appendEscaped(text, unit.value);
            text += '"';
        }
        text += "}";
        return newMem(text.c_str());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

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

// The unit's value as written: Base64 or a plain copy; null for a unit
// without a text value.
char* formatValue(const KorvidaneJsonUnit& unit, bool base64) {
    return base64 ? Base64Encode(unit.value) : newMem(unit.value);
}

char* appendText(char* cursor, const char* text) {
    size_t length = std::strlen(text);
    std::memcpy(cursor, text, length);
    return cursor + length;
}

void releaseValues(char** values, size_t count) {
    for (size_t i = 0; i < count; ++i) wipeFreeText(values[i]);
}

// Writes {"key": "value", ...} of the units that have a value into a buffer
// sized for exactly that text.
char* joinUnits(const KorvidaneJsonMap* map, char** values, size_t count) {
    size_t length = 2;  // the braces
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        if (values[i] == nullptr) continue;
        // "key": "value" is six characters beside key and value; ", " goes before all but the first
        length += std::strlen(map->units[i].key) + std::strlen(values[i]) + 6 + (written++ > 0 ? 2 : 0);
    }
    char* text = newMemSize(length + 1);
    if (text == nullptr) return nullptr;
    char* cursor = appendText(text, "{");
    written = 0;
    for (size_t i = 0; i < count; ++i) {
        if (values[i] == nullptr) continue;
        cursor = appendText(cursor, written++ > 0 ? ", \"" : "\"");
        cursor = appendText(cursor, map->units[i].key);
        cursor = appendText(cursor, "\": \"");
        cursor = appendText(cursor, values[i]);
        cursor = appendText(cursor, "\"");
    }
    appendText(cursor, "}");
    return text;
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
    char* values[KORVIDANE_JSON_MAP_UNITS] = {};
    for (size_t i = 0; i < count; ++i) {
        if (map->units[i].value == nullptr) continue;
        values[i] = formatValue(map->units[i], base64);
        if (values[i] == nullptr) {
            reportJsonMemoryFail(__LINE__);
            releaseValues(values, i);
            return nullptr;
        }
    }
    char* text = joinUnits(map, values, count);
    releaseValues(values, count);
    if (text == nullptr) reportJsonMemoryFail(__LINE__);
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

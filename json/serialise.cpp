// The text form of a map: the reply body sent back to the web page.
#include <cstring>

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

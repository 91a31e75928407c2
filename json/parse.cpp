// Request texts to maps. jsmn is used as its package ships it: non-strict
// (unquoted words are values) and without parent links.
#include <cstdlib>
#include <cstring>

#include <jsmn.h>

#include "json_private.h"
#include "buffers.h"
#include "console.h"
#include "encoding.h"

namespace {

// One enclosing object plus one key and one value token per unit, so a parse
// can never yield more units than a map holds.
constexpr unsigned kTokenRoom = 1 + 2 * KORVIDANE_JSON_MAP_UNITS;

// storeJsonCopy or storeJsonKey.
using Store = char* (*)(KorvidaneJsonMap* map, const void* bytes, size_t length);

// The token's characters as a text stored in the map by store, or null when
// its range does not lie within the text's length bytes or memory runs out.
char* copyToken(KorvidaneJsonMap* map, const char* text, size_t length, const jsmntok_t& token, Store store) {
    if (token.start < 0 || token.end < token.start || static_cast<size_t>(token.end) > length) return nullptr;
    return store(map, text + token.start, static_cast<size_t>(token.end - token.start));
}

// The escapes are undone in the value's own copy: a value may be most of a
// request of megabytes, and one copy of it is enough.
// Every escape starts with a backslash, so a value without one is left as
// copied.
char* copyValue(KorvidaneJsonMap* map, const char* text, size_t length, const jsmntok_t& token) {
    char* value = copyToken(map, text, length, token, storeJsonCopy);
    if (value == nullptr) return storeJsonCopy(map, "", 0);
    if (std::memchr(value, '\\', static_cast<size_t>(token.end - token.start)) != nullptr)
        undoJsonEscapes(value);
    return value;
}

// Pairs tokens by position from the end: token i is a key and token i + 1 its
// value whatever their kinds, so nested objects become further pairs. Stops at
// the first key that cannot be copied, keeping the pairs read so far.
void fillUnits(KorvidaneJsonMap* map, const char* text, size_t length, const jsmntok_t* tokens, int count) {
    for (int i = count - 2; i >= 1; i -= 2) {
        char* key = copyToken(map, text, length, tokens[i], storeJsonKey);
        if (key == nullptr) {
            reportJsonMemoryFail(__LINE__);
            return;
        }
        KorvidaneJsonUnit& unit = map->units[map->count];
        unit.key = key;
        unit.value = copyValue(map, text, length, tokens[i + 1]);
        ++map->count;
    }
}

// Up to this many units are put in order one by one, which for a few units
// costs less than a call of qsort; both keep equal keys in the order read.
constexpr uint64_t kInsertedUnits = 8;

void sortUnits(KorvidaneJsonMap* map) {
    if (map->count > kInsertedUnits) {
        std::qsort(map->units, map->count, sizeof(KorvidaneJsonUnit), compareKorvidaneJsonUnit);
        return;
    }
    const uint64_t count = map->count;
    map->count = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const KorvidaneJsonUnit unit = map->units[i];
        insertJsonUnit(map, unit);
    }
}

// The map of the text's members, json_text left null; null after the lines
// of a null text, a failed parse or a failed allocation.
KorvidaneJsonMap* parseMembers(const char* text) {
    if (text == nullptr) {
        reportJsonNullParameter("inputJsonStr", __LINE__);
        return nullptr;
    }
    jsmn_parser parser;
    jsmntok_t tokens[kTokenRoom];
    jsmn_init(&parser);
    const size_t length = std::strlen(text);
    int found = jsmn_parse(&parser, text, length, tokens, kTokenRoom);
    if (found <= 1) {
        printfColorErrorLine("jsmn parse error", "");
        printfColorErrorLine("Error json: ", text);
        return nullptr;
    }
    KorvidaneJsonMap* map = takeSpareJsonMap();
    if (map == nullptr) map = reinterpret_cast<KorvidaneJsonMap*>(newMemSize(sizeof(JsonMapBlock)));
    if (map == nullptr) {
        reportJsonMemoryFail(__LINE__);
        return nullptr;
    }
    fillUnits(map, text, length, tokens, found);
    sortUnits(map);
    return map;
}

}  // namespace

KorvidaneJsonMap* getKorvidaneJsonMap(const char* text) {
    KorvidaneJsonMap* map = parseMembers(text);
    if (map == nullptr) return nullptr;
    map->json_text = newMem(text);
    if (map->json_text == nullptr) reportJsonMemoryFail(__LINE__);
    return map;
}

KorvidaneJsonMap* takeKorvidaneJsonMap(char* text) {
    KorvidaneJsonMap* map = parseMembers(text);
    if (map == nullptr) {
        wipeFreeText(text);
        return nullptr;
    }
    map->json_text = text;
    return map;
}

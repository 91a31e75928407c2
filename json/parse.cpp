// Request texts to maps. jsmn is used as its package ships it: non-strict
// (unquoted words are values) and without parent links.
#include <cstdlib>
#include <cstring>

#include <jsmn.h>

#include "json_private.h"
#include "buffers.h"
#include "console.h"
#include "encoding.h"
#include "text.h"

namespace {

// One enclosing object plus one key and one value token per unit, so a parse
// can never yield more units than a map holds.
constexpr unsigned kTokenRoom = 1 + 2 * KORVIDANE_JSON_MAP_UNITS;

// The escapes are undone in the value's own copy: a value may be most of a
// request of megabytes, and one copy of it is enough.
char* copyValue(const char* text, const jsmntok_t& token) {
    char* value = getRangeValue(text, token.start, token.end);
    if (value == nullptr) return newMem("");
    undoJsonEscapes(value);
    return value;
}

// Pairs tokens by position from the end: token i is a key and token i + 1 its
// value whatever their kinds, so nested objects become further pairs. Stops at
// the first key that cannot be copied, keeping the pairs read so far.
void fillUnits(KorvidaneJsonMap* map, const char* text, const jsmntok_t* tokens, int count) {
    for (int i = count - 2; i >= 1; i -= 2) {
        char* key = getRangeValue(text, tokens[i].start, tokens[i].end);
        if (key == nullptr) {
            reportJsonMemoryFail(__LINE__);
            return;
        }
        KorvidaneJsonUnit& unit = map->units[map->count];
        unit.key = key;
        unit.value = copyValue(text, tokens[i + 1]);
        ++map->count;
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
    int found = jsmn_parse(&parser, text, std::strlen(text), tokens, kTokenRoom);
    if (found <= 1) {
        printfColorErrorLine("jsmn parse error", "");
        printfColorErrorLine("Error json: ", text);
        return nullptr;
    }
    KorvidaneJsonMap* map = takeSpareJsonMap();
    if (map == nullptr) map = reinterpret_cast<KorvidaneJsonMap*>(newMemSize(sizeof(KorvidaneJsonMap)));
    if (map == nullptr) {
        reportJsonMemoryFail(__LINE__);
        return nullptr;
    }
    fillUnits(map, text, tokens, found);
    std::qsort(map->units, map->count, sizeof(KorvidaneJsonUnit), compareKorvidaneJsonUnit);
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

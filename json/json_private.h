// Helpers shared by the map's own sources; not for other modules.
#pragma once

#include <cstddef>
#include <strings.h>

#include "json.h"

// Warning "Parameter <name> is null at Json <line>".
void reportJsonNullParameter(const char* name, int line);
// The error pair "Memory allocate fail at file: Json" / "... at line: <line>".
void reportJsonMemoryFail(int line);
// True when both map and key are given; otherwise warns naming
// "inputKorvidaneJson" or keyName (the operations name their key differently).
bool checkJsonArguments(const KorvidaneJsonMap* map, const char* key, const char* keyName, int line);

// A key's byte as strcasecmp compares it in the C locale, which the service
// never leaves: ASCII capitals lowered, every other byte as it is.
inline int foldJsonKeyByte(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 'A' && value <= 'Z' ? value - 'A' + 'a' : value;
}
// The order of two keys as strcasecmp gives it; only the sign counts. The
// keys of a map mostly differ in their first letter, which is compared here
// without a call.
inline int compareJsonKeys(const char* a, const char* b) {
    const int first = foldJsonKeyByte(a[0]) - foldJsonKeyByte(b[0]);
    return first != 0 ? first : strcasecmp(a, b);
}

// The unit of key through the binary search, read in place, or null (after
// the strict key check's line). map and key must be given.
const KorvidaneJsonUnit* findJsonUnit(const KorvidaneJsonMap* map, const char* key);
// The block a map lives in: the map first, so a KorvidaneJsonMap* is the
// block's address, then the storage its texts are copied into. Adapters never
// change, free or keep a map's texts, so which buffer holds one is the map's
// own business: texts that fit go into the storage one behind another and
// cost no allocation of their own; a larger one gets a buffer of its own.
// The storage's used part is wiped when the map is released.
// namesCompanions is set once a key holding "_Korvidane" in any ASCII case
// is stored: every companion flag's and hide mark's name holds it, so
// without one the reads and the listing need not look for them.
constexpr size_t kJsonMapStorage = 2048;
struct JsonMapBlock {
    KorvidaneJsonMap map;
    size_t used;
    bool namesCompanions;
    char storage[kJsonMapStorage];
};

// Adds unit behind every unit whose key sorts before or equal to its key,
// moving the rest up by one; the map takes over the unit's texts. The caller
// has checked for room.
void insertJsonUnit(KorvidaneJsonMap* map, const KorvidaneJsonUnit& unit);
// A zero-filled map this thread released before, or null when it kept none.
KorvidaneJsonMap* takeSpareJsonMap();
// A copy of length bytes followed by a NUL, in the map's storage when it
// fits and in a new buffer otherwise; null when memory runs out.
char* storeJsonCopy(KorvidaneJsonMap* map, const void* bytes, size_t length);
// storeJsonCopy for a key, which is noted for mayNameCompanions.
char* storeJsonKey(KorvidaneJsonMap* map, const void* bytes, size_t length);
// False when no key stored in the map since it was made or released holds
// "_Korvidane" in any ASCII case; true when one may.
bool mayNameCompanions(const KorvidaneJsonMap* map);
// Wipes the length bytes of a copy storeJsonCopy made for map and frees its
// buffer when it has one of its own; null does nothing.
void dropJsonCopy(KorvidaneJsonMap* map, void* copy, size_t length);
// True when the key of a unit in use starts with prefix, without regard to
// ASCII case.
bool hasJsonKeyStartingWith(const KorvidaneJsonMap* map, const char* prefix);
// Copy of the raw (undecoded) value of key through the binary search, or null.
char* searchJsonKey(const KorvidaneJsonMap* map, const char* key);

// value decoded as the companion flags of key ask, escaped quotes made plain,
// or null when no flag is set or the decoding failed (after its lines). map,
// key and value must be given.
char* decodeJsonParameter(const KorvidaneJsonMap* map, const char* key, const char* value);

// True when key holds "true" in any case, read as stored: flags are never
// passed through fixParameter, so reading one cannot start a decoding (and a
// decoding that lists the map cannot start another read of the flag).
bool isJsonFlagSet(const KorvidaneJsonMap* map, const char* key);

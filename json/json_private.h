// Helpers shared by the map's own sources; not for other modules.
#pragma once

#include <cstddef>

#include "json.h"

// Warning "Parameter <name> is null at Json <line>".
void reportJsonNullParameter(const char* name, int line);
// The error pair "Memory allocate fail at file: Json" / "... at line: <line>".
void reportJsonMemoryFail(int line);
// True when both map and key are given; otherwise warns naming
// "inputKorvidaneJson" or keyName (the operations name their key differently).
bool checkJsonArguments(const KorvidaneJsonMap* map, const char* key, const char* keyName, int line);

// The unit of key through the binary search, read in place, or null (after
// the strict key check's line). map and key must be given.
const KorvidaneJsonUnit* findJsonUnit(const KorvidaneJsonMap* map, const char* key);
// A zero-filled map this thread released before, or null when it kept none.
KorvidaneJsonMap* takeSpareJsonMap();
// True when the key of a unit in use starts with prefix, without regard to
// ASCII case.
bool hasJsonKeyStartingWith(const KorvidaneJsonMap* map, const char* prefix);
// Copy of the raw (undecoded) value of key through the binary search, or null.
char* searchJsonKey(const KorvidaneJsonMap* map, const char* key);

// True when key holds "true" in any case, read as stored: flags are never
// passed through fixParameter, so reading one cannot start a decoding (and a
// decoding that lists the map cannot start another read of the flag).
bool isJsonFlagSet(const KorvidaneJsonMap* map, const char* key);

// JSON parameter map ("Json"): the record in which every request, reply and
// adapter call travels. The front end parses request texts into maps, the
// dispatcher reads parameters with the typed getters and builds replies with
// addKorvidaneJsonMapUnit, and the reply path writes them out as text.
//
// A map is released only with KorvidaneJsonFinal. Every char* text returned
// here is a new buffer owned by the caller and released with free(); a const
// text (readKorvidaneJsonCharType) may be the map's own. Keys are compared
// without regard to ASCII case. Null arguments print the warning
// "Parameter <name> is null at Json <line>" and give the default result.
#pragma once

#include <cstdint>

#include "korvidane_adapter.h"
#include "owned.h"
#include "result_codes.h"  // KORVIDANE_JSON_KEY_NOT_FOUND, left by the strict key check

// ---------------------------------------------------------------------------
// Parsing and release
// ---------------------------------------------------------------------------

// New map of the members of a flat JSON object, sorted by key, with a copy of
// the text in json_text; values have their \r \n \t \u000f \u000e \u001b \"
// escapes undone, keys are kept as written. Null for a null text, a text jsmn
// rejects, or one with fewer than two tokens. The caller keeps text.
KorvidaneJsonMap* getKorvidaneJsonMap(const char* text);
// The same for a text the map takes over as its json_text instead of copying
// it; text is the map's from the call on (wiped and freed at once when no map
// comes back), so a large request is held once, not twice.
KorvidaneJsonMap* takeKorvidaneJsonMap(char* text);
// New empty map (no units, no json_text), for replies and the requests the
// service builds itself; null when memory runs out (the caller reports it).
KorvidaneJsonMap* newKorvidaneJsonMap();
// Releases the map and everything it owns and nulls the caller's pointer;
// a null pointer is ignored.
void KorvidaneJsonFinal(KorvidaneJsonMap*& map);
// qsort comparator over two units: -1, 0 or 1 by case-insensitive key order;
// 100 (with a warning) when either pointer is null.
int compareKorvidaneJsonUnit(const void* inputA, const void* inputB);
// KorvidaneJsonFinal for an owner, which has no pointer of the caller's to null.
inline void releaseKorvidaneJsonMap(KorvidaneJsonMap* map) { KorvidaneJsonFinal(map); }
// A map released with KorvidaneJsonFinal when its owner goes.
using OwnedMap = Owned<KorvidaneJsonMap, releaseKorvidaneJsonMap>;

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

// Stores a copy of value under key, replacing the text of an existing key
// (whose spelling stays as first stored). A null value leaves the unit without
// text. A new key is refused silently when the map is full.
void addKorvidaneJsonMapUnit(KorvidaneJsonMap* map, const char* key, const char* value);
// The same with the decimal text of value ("61001").
void addKorvidaneJsonMapUnit(KorvidaneJsonMap* map, const char* key, int32_t value);
// Stores a copy of length bytes as the binary value of key, leaving any text
// value untouched; a length of 0 does nothing.
void addKorvidaneJsonMapUnit(KorvidaneJsonMap* map, const char* key, const unsigned char* bytes,
                             uint64_t length);

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

// Binary search for unit.key between low and high (pass 0 and count - 1).
// Returns a new copy of the text value, or of the binary value followed by a
// NUL, or null when the key is missing, has no value or the range is invalid.
char* BinarySearchKorvidaneJsonMap(const KorvidaneJsonMap* map, KorvidaneJsonUnit unit, int low, int high);

// Typed getters: the value of key decoded by fixParameter, then converted.
// A missing key, a null map or a null key gives null, 0, 0.0 or false.
char* getKorvidaneJsonCharType(const KorvidaneJsonMap* map, const char* key);
// The same text without a copy where none is needed: the map's own text when
// no companion flag asks for a decoding, valid while the map lives and key
// keeps its value; otherwise a new decoded text, which is also put in
// *decoded for the caller to release with wipeFreeText. *decoded is null
// whenever the map's own text or null comes back.
const char* readKorvidaneJsonCharType(const KorvidaneJsonMap* map, const char* key, char** decoded);
// "true" / "false" in any case give 1 / 0, anything else its leading integer.
int64_t getKorvidaneJsonLongType(const KorvidaneJsonMap* map, const char* key);
int32_t getKorvidaneJsonIntType(const KorvidaneJsonMap* map, const char* key);
// A text that is not a number gives 0.
float getKorvidaneJsonFloatType(const KorvidaneJsonMap* map, const char* key);
double getKorvidaneJsonDoubleType(const KorvidaneJsonMap* map, const char* key);
// True exactly for "true" in any case.
bool getKorvidaneJsonBoolType(const KorvidaneJsonMap* map, const char* key);
// True when key holds a text or binary value; nothing is decoded.
bool hasKorvidaneJsonKey(const KorvidaneJsonMap* map, const char* key);

// Strict key check, off at start: when on, a missing key that contains neither
// "Korvidane" nor "topui" prints "Json map key not found: " and records
// KORVIDANE_JSON_KEY_NOT_FOUND. Turning it on clears the recorded code. The
// switch and the code are kept per thread.
void setJsonCheck(bool on);
// The last code recorded by the strict key check; 0 for none.
int getJsonErrorCode();

// ---------------------------------------------------------------------------
// Parameter decoding
// ---------------------------------------------------------------------------

// New text of value decoded as the companion flags of key in map ask
// (X_KorvidaneEncryptFlag, X_KorvidaneFlag, X_KorvidaneSlashFlag,
// X_KorvidaneBase64Flag); a plain copy without flags. Null only for a null
// value or when no copy can be made. value is neither changed nor released.
char* fixParameter(const KorvidaneJsonMap* map, const char* key, const char* value);

// ---------------------------------------------------------------------------
// Text form and display
// ---------------------------------------------------------------------------

// New JSON text {"key": "value", ...} of the units with a text value, in map
// order; values Base64-encoded when base64 is true. "{}" when there are none;
// null for a null map or when memory runs out.
char* getKorvidaneMapString(const KorvidaneJsonMap* map, bool base64);
// New JSON text {"key": "value", ...} of a map the service built itself, for
// an adapter's text entry point: keys and values escaped for JSON, units
// without a text value left out; null when memory runs out.
char* getKorvidaneMapRequestString(const KorvidaneJsonMap* map);
// Lists the map on the console between two banner lines, masking values of
// keys that look like PINs or passwords or that the request marks as hidden.
void showKorvidaneJsonMap(const KorvidaneJsonMap* map);

// What a page may name: the adapter path table, names made safe as path
// elements, and dotted versions compared with the page's minimums.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Path table --------------------------------------------------------

// Replaces folder and name (fields of 64 characters) with the row whose path
// id equals pathId, letter case ignored; leaves them alone when none does.
void KorvidaneSession_searchPathTable(const char* pathId, char* folder, char* name);
// True when folder and name, letter case ignored, are a row of the table.
bool KorvidaneSession_isInPathTable(const char* folder, const char* name);
// True when pathId names a row of the table.
bool KorvidaneSession_isPathId(const char* pathId);

// ---- Names and versions ------------------------------------------------

// Drops the characters that could take a name out of its folder (separators,
// quotes, shell and wildcard characters) in place, zero-fills the rest of the
// capacity and empties "..". A null text is left alone.
void sanitize_file_name(char* text, size_t capacity);
// Compares dotted versions: -1 / 0 / 1 when minimum is below / equal to /
// above actual; 3 for versions of different lengths or bad parts; 61001 for
// a null argument. A check passes on -1 and 0.
int32_t checkVersion(const char* minimum, const char* actual);

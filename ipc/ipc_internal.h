// Shared by the files of ipc/ only.
#pragma once

#include <string>

struct KorvidaneMessage;

// The source name in this layer's console lines.
inline constexpr const char* kMessageSource = "Message";

// Cuts a time text into the record's four pieces (characters 0-2, 3-6,
// 7-10, 11-15; short texts leave the last pieces short or empty). False
// when memory runs out.
bool setTimePieces(KorvidaneMessage& record, const std::string& timeText);
// Replaces a field's text with a copy of text; false when memory runs out.
bool copyField(char*& field, const char* text);
// The record's four time pieces joined.
std::string joinedTimePieces(const KorvidaneMessage& record);

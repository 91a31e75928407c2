// Helpers shared between the profile reader, the log writer and their
// tests. Not for other modules.
#pragma once

#include <string>

namespace qzlog_internal {

// The leading decimal number of text as atoi reads it, held to the range
// of int; 0 without one.
int leadingNumber(const char* text);

// The dated name of the log file base for the given day and overflow
// index. A base without "." keeps its name, gets the date appended and
// never an index.
std::string composeLogFileName(const char* base, int year, int month, int day, int index);
// Whether the overflow index ever shows in the names of base.
bool namesCarryIndex(const char* base);

}  // namespace qzlog_internal

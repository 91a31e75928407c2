// Text helpers ("Tool"): replacing, splitting, affixes, ranges, case and
// padding of NUL-terminated texts and std::string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// New text with every occurrence of oldText, left to right, replaced by
// newText; null for a null text (null old/new count as empty). Caller frees.
char* replace(const char* text, const char* oldText, const char* newText);
// In place; the scan continues behind each insertion. An empty pattern does nothing.
void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement);
// Removes the first occurrence of part, if any.
void remove_substring(std::string& text, const std::string& part);

// Pieces between any delimiter character, empty ones skipped; views into text.
std::vector<std::string_view> split(std::string_view text, std::string_view delimiters);
// Appends the pieces between occurrences of delimiter, empty ones included,
// but none after a closing delimiter.
void splitString(const std::string& text, std::vector<std::string>& list, const std::string& delimiter);
// The pieces of splitString plus an empty one after a closing delimiter, as
// heap copies in a null-terminated array; the caller frees every element,
// then the array. Null or empty arguments give just the terminator.
char** getSubStringList(const char* text, const char* delimiter);
// Note the order: the affix comes first. A null affix matches; a null text does not.
bool startsWith(const char* prefix, const char* text);
bool endsWith(const char* suffix, const char* text);
// Characters [start, end) as a new text the caller frees; null for a null
// text, end < start, a negative start or an end past the text.
char* getRangeValue(const char* text, int start, int end);
// Copy with ASCII capitals lowered; caller frees. Null prints an error line.
char* UpToLow(const char* text);
// The text right-aligned in width fill characters (kept whole when wider);
// caller frees; null text gives null. The int form formats with "%d" first.
char* PaddingWith(const char* text, int width, char fill);
char* PaddingWith(int value, int width, char fill);

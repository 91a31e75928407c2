// Helpers shared between the profile reader, the log writer and their
// tests. Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace qzlog_internal {

// Closes the profile and log files the reader and the writer open.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The leading decimal number of text as atoi reads it, held to the range
// of int; 0 without one.
int leadingNumber(const char* text);

// The dated name of the log file base for the given day and overflow
// index. A base without "." keeps its name, gets the date appended and
// never an index.
std::string composeLogFileName(const char* base, int year, int month, int day, int index);
// Whether the overflow index ever shows in the names of base.
bool namesCarryIndex(const char* base);

// The tag written for a level: "[FATAL]" to "[DEBUG]" for 1 to 5, the
// debug tag above 5, the empty tag for 0 and below.
const char* levelTag(int level);
// The time text of a line: local date and time and the milliseconds.
void formatLineTime(char* text, size_t capacity, const struct tm& local, unsigned long milliseconds);
// What goes before a line's message: time text, tag and the last five
// digits of each id, ending in a blank. Cut to capacity.
void formatLineHead(char* text, size_t capacity, const char* timeText, int level, uint64_t processId,
                    uint64_t threadId);

// A message as it goes into the file: its line ends at the end dropped
// (the writer ends every line itself) and every other control character
// written as a visible escape (\n, \r, \t, \xNN), so that no value can
// start a line of its own.
std::string visibleMessage(const std::string& message);

// Whether the folder of path exists and is not one the writer appends in
// (a folder owned by this user or root that nobody else may write to).
bool isSharedLogFolder(const std::string& path);
// A descriptor for appending to path, the user's own plain file in a
// private folder, never through a link; created (mode 0600, exclusively)
// when missing and create is set. -1 when it cannot be used.
int openLogFile(const std::string& path, bool create);
// The size of the file path as openLogFile would use it; -1 without one.
long logFileSize(const std::string& path);
// Deletes path when it is the user's own plain file in a private folder.
bool removeLogFile(const std::string& path);

}  // namespace qzlog_internal

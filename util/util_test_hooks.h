// Test hooks of the utilities, for their own tests and those above: the
// pure steps behind the clock and path functions, and replaceable system
// sources. The service never calls the setters, so nothing outside the
// program can redirect them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Seconds count of getTimeValue for one broken-down local time.
long long timeValueFromLocal(const struct tm& local);
// New 64-byte text of local formatted as getTime does; "Unknow time" for a
// null local, null for a null format or a failed allocation. Caller frees.
char* formatLocalTime(const char* format, const struct tm* local);
// getTime()'s text into a caller's array of capacity bytes. Allocates
// nothing, so the console can still stamp the line that reports a failed
// allocation.
void writeTime(char* text, size_t capacity);
// writeTime for the local time of the given seconds since 1970.
void writeTimeOf(time_t seconds, char* text, size_t capacity);

// Where the clock reads the seconds since 1970: the system's time() unless
// replaced. Every local time of the clock and the console stamps follow it.
typedef time_t (*SecondsSource)();
// Replaces the source (null restores the system's); returns the old one.
SecondsSource setSecondsSource(SecondsSource source);
// The seconds count of the current source.
time_t clockSeconds();

// The bytes a thread's console batch holds; a line that does not fit in an
// empty batch is written straight from its parts.
size_t consoleBatchCapacity();
// Writes the console as for the journal (1) or as for any other output (0)
// whatever standard output is; -1 goes back to looking at standard output.
void setConsoleJournal(int journal);

// Length of the folder part of an executable's full path: up to the first
// "/./", else up to the last "/" that is not the first character, else all.
size_t executableFolderLength(const char* fullPath);

// Where getExecutePath asks for the executable's path (0 ok, -1 too small).
typedef int (*ExecutablePathSource)(char* buffer, uint32_t* size);
// Replaces the source (null restores the system's); returns the old one.
ExecutablePathSource setExecutablePathSource(ExecutablePathSource source);

// Replaces the random device getSecureRandom reads (null: "/dev/urandom").
void setRandomDevicePath(const char* path);

// The blocks this thread keeps for its small texts (buffers.h), for the
// checks that they are all zeros and none is in use or larger.
size_t keptBlockCount();
const char* keptBlock(size_t index);

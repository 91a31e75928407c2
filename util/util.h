// Common utilities ("Tool"): console lines, log set-up, text and encoding
// helpers, files and paths, time, randomness and session identifiers.
//
// Every module reports through the console functions here; every buffer
// returned here is owned by the caller and released with free() (after
// overwriting it with zeros where it held request data).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "result_codes.h"

// ---------------------------------------------------------------------------
// Console output
// ---------------------------------------------------------------------------

// Colour codes (classic console attribute numbers) callers pass to printfColor.
enum KorvidaneColour {
    COLOUR_RED_LEGACY = 4,
    COLOUR_RESET = 7,
    COLOUR_NORMAL = 10,
    COLOUR_ERROR = 12,
    COLOUR_WARNING = 14,
    COLOUR_BOLD = 15,
    COLOUR_COMPONENT = 138,
};

// Process-wide console prefix (at most 63 characters), set by setLog.
extern char PrefixName[64];
// Held for the whole line by the two locked forms below.
extern std::mutex printerLock;

// One coloured piece without line end; a non-zero flag skips the log mirror.
void printfColor(int colour, const char* text, int noMirror);
void printfColor(int colour, const char* text);
// The number in decimal, under printerLock.
void printfColor(int colour, int value);

// Prefixed lines: "[prefix][Normal|Warning|Error] message" then the value.
// Every line starts with the bold local time, is mirrored to the log at the
// debug level and flushes standard output; null texts print as empty. No
// text is ever used as a format.
void printfColorLine(const char* message, const char* value);
void printfColorLine(const char* message, int value);
void printfColorWarningLine(const char* message, const char* value);
void printfColorWarningLine(const char* message, int value);
void printfColorErrorLine(const char* message, const char* value);
void printfColorErrorLine(const char* message, int value);

// Unprefixed lines; flag 0 mirrors to the log and prints the time stamp.
void printfColorLine(const char* message, int colour, const char* value, int flag);
void printfColorLine(const char* message, const char* value, int flag);
void printfColorLine(const char* message, int value, int flag);
void printfColorErrorLine(const char* message, const char* value, int flag);
void printfColorErrorLine(const char* message, int value, int flag);
void printfColorWarningLine(const char* message, const char* value, int flag);
void printfColorWarningLine(const char* message, int value, int flag);
// The line printer with flag 0 under printerLock (adapter result lines).
void printfColorLine(const char* message, int colour, const char* value);

// One line chosen by ok: okText on a normal line, else failText on a
// normal / error / warning line.
void showNormalState(const char* message, bool ok, const char* okText, const char* failText);
void showErrorState(const char* message, bool ok, const char* okText, const char* failText);
void showErrorState(const char* message, bool ok, int okValue, int failValue);
void showWarningState(const char* message, bool ok, const char* okText, const char* failText);
// A warning line with text when condition holds, nothing otherwise.
void printfWarning(const char* message, bool condition, const char* text);

// New text "[PrefixName][kind] message" (null kind: "Undefined"); caller frees.
char* formatLog(const char* kind, const char* message);

// The reports every module makes in the same words, naming its source:
// a warning line whose value is "Parameter <name> is null at <source> <line>",
// and the error pair "Memory allocate fail at file: " <source> /
// "Memory allocate fail at line: " <line>.
void reportNullParameter(const char* name, const char* source, int line);
void reportAllocationFailure(const char* source, int line);

// ---------------------------------------------------------------------------
// Log set-up
// ---------------------------------------------------------------------------

extern std::atomic<bool> isLogEnable;
extern bool isDebugMode;

// Sets the console prefix and switches file logging on from the profile
// /tmp/<logName>/<logName>.ini; returns isLogEnable. iniPath is not used.
bool setLog(const char* logName, const char* prefixName);
bool setLog(const char* logName, const char* prefixName, const char* iniPath);
// The profile path for logName (prints three lines); iniPath is not used.
std::string getAvailablePath(const char* logName, const char* iniPath);
// Prints "Log state: Disable" and switches file logging and the writer off.
void noLog();

// ---------------------------------------------------------------------------
// Text and encoding helpers
// ---------------------------------------------------------------------------

// Result of the last charToLong call: 0, KORVIDANE_ERR_NOT_NUMBER or
// KORVIDANE_ERR_NULL_NUMBER (result_codes.h).
// Not guarded: read it right after your own call.
extern int LastErrorCode;

// Zero-filled buffer the caller frees; null without a message for 0 or more
// than 2^31 - 1 bytes, null with an error line when the allocation fails.
char* newMemSize(size_t size);
// Heap copy of a text (null for null), or the text of a value ("true"/"false",
// decimal); the caller frees.
char* newMem(const char* text);
char* newMem(bool value);
char* newMem(int value);
char* newMem(float value);
char* newMem(double value);
char* newMem(long value);
char* newMem(unsigned long value);

// Copies at most capacity - 1 characters into a caller's array and always
// stores a NUL at capacity - 1; a null source (or capacity 0) changes nothing.
void ArrayCopy(char* destination, size_t capacity, const char* source);
// ArrayCopy, then the owned source is zeroed and freed; null does nothing.
void ArrayCopyFree(char* destination, size_t capacity, char* source);
// True for a null or empty text.
bool checkNoValue(const char* text);

// Overwrites length bytes with zeros in a way the compiler keeps, for
// request data and secrets; wipeFree also frees, wipeFreeText wipes a text
// over its length and frees it. Null does nothing.
void wipeMemory(void* bytes, size_t length);
void wipeFree(void* bytes, size_t length);
void wipeFreeText(char* text);
// Overwrites length bytes with random bytes (zeros without a random device),
// for texts that must not survive as a recognisable pattern either;
// scrambleFree also frees. Null does nothing.
void scrambleMemory(void* bytes, size_t length);
void scrambleFree(void* bytes, size_t length);

// Decimal text to number as strtoll reads it (lenient: "12abc" gives 12);
// strict allows only digits after an optional leading "-". Failures give 0.
// Every call sets LastErrorCode.
long long charToLong(const char* text);
long long charToLong(const char* text, bool strict);
long long charToLong(const char* text, int radix);
// True when the last charToLong call failed.
bool isCharToLongError();

// New text with every occurrence of oldText, left to right, replaced by
// newText; null for a null text (null old/new count as empty). Caller frees.
char* replace(const char* text, const char* oldText, const char* newText);
// In place; the scan continues behind each insertion. An empty pattern does nothing.
void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement);
// Removes the first occurrence of part, if any.
void remove_substring(std::string& text, const std::string& part);

// (length + 2) / 3 * 4 + 1: encoded size including the NUL.
int Base64encode_len(int length);
// Padded Base64 of a text; caller frees. Null prints an error line and gives null.
char* Base64Encode(const char* text);
// (k + 3) / 4 * 3 + 1 for the k leading alphabet characters of text.
int Base64decode_len(const char* text);
// Decodes Base64 that may carry %2B, %2F and %3D, up to the first character
// outside the alphabet; the result is a NUL-terminated text the caller frees.
// Null gives null.
char* Base64Decode(const char* text);
// Copy with the JSON escapes \r \n \t \u000f \u000e \u001b \" undone (no
// Base64 involved); caller frees; null gives null.
char* Base64DecodeFix(const char* text);
// Bytes of the hex digit pairs (others count as 0), NUL-terminated; caller
// frees. Null prints an error line and gives null.
char* HexDecode(const char* text);
// 2 * length upper-case hex digits; caller frees; null bytes give null.
char* HexEncode(const unsigned char* bytes, size_t length);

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

// ---------------------------------------------------------------------------
// Files, paths and processes
// ---------------------------------------------------------------------------

// Folder of the running executable without trailing "/", as a new text the
// caller frees; null (after a warning line) when the system's path does not
// fit 512 bytes or is too short to hold a folder.
char* getExecutePath();
// "/tmp/<name>" in a new 4096-byte buffer ("/tmp" for null); caller frees.
// The folder is not created.
char* getCopyPath(const char* name);
// True when path names a file or folder the process can examine; false for null.
bool isFileExist(const char* path);
// Whole text file read with the fopen mode as a new text; caller frees. Null
// for a null path, an empty mode or an unreadable file (each with a console
// line), for a failed allocation (with its error line), and for an empty file.
char* readFile(const char* path, const char* mode);
// Copies source to a destination that must not exist yet; false with a
// "Copyfile failed: " error line otherwise (null paths included).
bool Korvidane_CopyFile(const char* source, const char* destination);
// True when the file was removed; a null path gives an error line and false.
bool deleteFile(const char* path);
// Unloads a library with dlclose. True for null (after a warning) and on
// success; false only when the loader reports an error, which is printed.
bool CP_FreeLibrary(void* handle);
// True when path is a real folder (not a link), owned by this user or root,
// and writable by nobody else. The shared /tmp folder is used only then.
bool isPrivateFolder(const char* path);
// Creates path with mode 0700 when missing; then isPrivateFolder(path).
bool makePrivateFolder(const char* path);

// ---------------------------------------------------------------------------
// Time, randomness and identifiers
// ---------------------------------------------------------------------------

// Local time in a new 64-byte text ("Unknow time" without a local time);
// format takes year, month, day, h, m, s; null format gives null. Caller frees.
char* getTime(const char* format);
// getTime("[%d-%02d-%02d %02d:%02d:%02d]").
char* getTime();
// Seconds count for differences over a few seconds (every whole year since
// 2015 counted with the current year's length); 0 without a local time.
long long getTimeValue();
// getTimeValue in lower-case hexadecimal, new 32-byte text; caller frees.
char* getTimeValueStr();
// Milliseconds since 1970.
unsigned long long GetMilliseconds();
// Fills n bytes from the random device; false (buffer unchanged) without it.
bool getSecureRandom(void* buffer, size_t n);
// New "XXXXXXXX_SID" session identifier; caller frees.
char* genUUID();

// Console output ("Tool"): the coloured lines on standard output by which
// every module reports, each mirrored into the log file at the debug level.
// Every line is written whole, under printerLock, so lines printed by the
// listener threads and the main thread at once never tear. A thread inside
// a console batch (a listener serving one request) gathers its lines and
// writes them together; every other thread writes each line as it comes.
#pragma once

#include <mutex>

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
// Held while each piece, line or batch is written; never while anything
// else runs.
extern std::mutex printerLock;

// One coloured piece without line end; a non-zero flag skips the log mirror.
void printfColor(int colour, const char* text, int noMirror);
void printfColor(int colour, const char* text);
// The number in decimal.
void printfColor(int colour, int value);
// One coloured piece and the line end, written whole (banners); mirrored to
// the log like a piece.
void printfColorPieceLine(int colour, const char* text);

// Prefixed lines: "[prefix][Normal|Warning|Error] message" then the value.
// Every line starts with the bold local time and is mirrored to the log at
// the debug level as it is printed; null texts print as empty. No text is
// ever used as a format.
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
// The line printer with flag 0 (adapter result lines).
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

// ---- Batches: the lines of one request in one write -------------------------
//
// Between consoleBatchBegin and its consoleBatchEnd the calling thread's
// pieces and lines wait, in order and exactly as they would be written, in
// a bounded buffer of that thread; they go out in one write when the
// outermost batch ends, when the buffer has no room for the next line, at
// consoleFlushBatch, and when the thread ends. A line bigger than the whole
// buffer is written straight from its parts once the buffer is out. Lines
// of a thread outside any batch are written one by one. Without room for
// the buffer the thread writes line by line.
void consoleBatchBegin();
void consoleBatchEnd();
// Writes out what the calling thread has gathered. Called before anything
// that may not come back or may take long: a call into an adapter (which
// can end the process), a hand-off to another thread and a wait for it.
void consoleFlushBatch();

// A batch for the scope of one object.
class ConsoleBatch {
public:
    ConsoleBatch() { consoleBatchBegin(); }
    ~ConsoleBatch() { consoleBatchEnd(); }
    ConsoleBatch(const ConsoleBatch&) = delete;
    ConsoleBatch& operator=(const ConsoleBatch&) = delete;
};

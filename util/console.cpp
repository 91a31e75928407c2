// Console printer: coloured pieces and lines on standard output, each line
// mirrored (without colours and without the console time stamp) into the
// log file at the debug level. When standard output is the journal, each
// line goes out without colours and with its syslog priority instead.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "console.h"
#include "util_test_hooks.h"

char PrefixName[64] = "";
std::mutex printerLock;

namespace {

const char* const kReset = "\x1b[0m";

const char* escapeFor(int colour) {
    switch (colour) {
    case COLOUR_RED_LEGACY:
    case COLOUR_ERROR:
        return "\x1b[31m";
    case COLOUR_NORMAL:
    case COLOUR_COMPONENT:
        return "\x1b[32m";
    case COLOUR_WARNING:
        return "\x1b[33m";
    case COLOUR_BOLD:
        return "\x1b[1m";
    default:
        return kReset;
    }
}

const char* orEmpty(const char* text) { return text ? text : ""; }

// Syslog priorities of the lines, as the journal reads them from a "<N>"
// at the start of each line it receives.
enum Priority { kError = 3, kWarning = 4, kInfo = 6 };

Priority priorityOf(int colour) {
    switch (colour) {
    case COLOUR_RED_LEGACY:
    case COLOUR_ERROR:
        return kError;
    case COLOUR_WARNING:
        return kWarning;
    default:
        return kInfo;
    }
}

// systemd gives a service whose output it connects to the journal the
// device and inode of that stream in JOURNAL_STREAM; output redirected
// elsewhere keeps the variable but not the stream.
bool outputIsJournal() {
    static const bool journal = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        unsigned long long device = 0, inode = 0;
        char extra = 0;
        if (!stream || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &extra) != 2) return false;
        struct stat output {};
        return fstat(fileno(stdout), &output) == 0 && output.st_dev == device && output.st_ino == inode;
    }();
    return journal;
}

// Where the journal's next byte starts a line; under printerLock.
bool journalAtLineStart = true;

// The bytes for the journal: every colour escape ("ESC [ ... letter") left
// out, every line begun with "<priority>". Falls back to the bytes as they
// are when there is no room to rewrite them.
void writeToJournal(const char* bytes, size_t length, Priority priority) {
    size_t lineEnds = 0;
    for (size_t i = 0; i < length; ++i) lineEnds += bytes[i] == '\n';
    char* out = static_cast<char*>(std::malloc(length + 3 * (lineEnds + 1)));
    if (!out) {
        std::fwrite(bytes, 1, length, stdout);
        return;
    }
    size_t at = 0;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\x1b' && i + 1 < length && bytes[i + 1] == '[') {
            i += 2;
            while (i < length && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
            continue;
        }
        if (journalAtLineStart) {
            out[at++] = '<';
            out[at++] = static_cast<char>('0' + priority);
            out[at++] = '>';
        }
        out[at++] = bytes[i];
        journalAtLineStart = bytes[i] == '\n';
    }
    std::fwrite(out, 1, at, stdout);
    std::free(out);
}

// Room for any int in decimal, sign and NUL included.
struct Decimal {
    explicit Decimal(int value) { std::snprintf(text, sizeof text, "%d", value); }
    char text[16];
};

// The bytes of one console write: a piece, or a whole line. Everything is
// assembled before the printer's lock is taken and goes out in one write, so
// a line never interleaves with one printed by another thread.
class ConsoleWrite {
public:
    void append(const char* text) {
        if (count < kMostParts) parts[count++] = text;
    }
    // The escape of colour, then (for a text) the text and the reset.
    void appendPiece(int colour, const char* text) {
        append(escapeFor(colour));
        if (!text) return;
        append(text);
        append(kReset);
    }
    void setPriority(Priority linePriority) { priority = linePriority; }
    void write(bool flush) const;

private:
    // A stamped line: three pieces of three parts and the line end.
    static constexpr size_t kMostParts = 10;
    // Lines of the service fit here; longer ones take a heap buffer.
    static constexpr size_t kStackRoom = 1024;

    const char* parts[kMostParts] = {};
    size_t count = 0;
    Priority priority = kInfo;
};

void ConsoleWrite::write(bool flush) const {
    size_t lengths[kMostParts];
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += lengths[i] = std::strlen(parts[i]);
    char onStack[kStackRoom];
    char* whole = total <= sizeof onStack ? onStack : static_cast<char*>(std::malloc(total));
    if (whole) {
        size_t at = 0;
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(whole + at, parts[i], lengths[i]);
            at += lengths[i];
        }
    }
    {
        std::lock_guard<std::mutex> hold(printerLock);
        if (whole && outputIsJournal()) {
            writeToJournal(whole, total, priority);
        } else if (whole) {
            std::fwrite(whole, 1, total, stdout);
        } else {
            // No room to assemble a long line: its parts still go out
            // together, under the lock.
            for (size_t i = 0; i < count; ++i) std::fwrite(parts[i], 1, lengths[i], stdout);
        }
        // A service console is often read through a pipe, where stdout is
        // fully buffered: without this a line would show up late or never.
        if (flush) std::fflush(stdout);
    }
    if (whole != onStack) std::free(whole);
}

// A line of the given colour. With flag 0 it is mirrored to the log and
// starts with the time stamp; the warning form passes its flag on unchanged,
// so that it too is mirrored and stamped exactly once.
void printLine(const char* message, int colour, const char* value, int flag) {
    message = orEmpty(message);
    value = orEmpty(value);
    ConsoleWrite line;
    line.setPriority(priorityOf(colour));
    char stamp[64];
    if (flag == 0) {
        qzlog(QZLOG_DEBUG, 0, "%s%s", message, value);
        writeTime(stamp, sizeof stamp);
        line.appendPiece(COLOUR_BOLD, stamp);
    }
    // The pieces belong to a line that is mirrored whole (or not at all).
    line.appendPiece(COLOUR_BOLD, message);
    line.appendPiece(colour, value);
    line.append("\n");
    line.write(true);
}

using UnprefixedLine = void (*)(const char*, const char*, int);

void prefixedLine(const char* kind, const char* message, const char* value, UnprefixedLine print) {
    char* prefixed = formatLog(kind, message);
    if (!prefixed) return;
    print(prefixed, value, 0);
    std::free(prefixed);
}

// One coloured piece, mirrored to the log unless asked not to; with the line
// end it is written whole and flushed, as every line is.
void printPiece(int colour, const char* text, bool mirror, bool endsLine) {
    if (mirror && text) qzlog(QZLOG_DEBUG, 0, "%s", text);
    ConsoleWrite piece;
    piece.appendPiece(colour, text);
    if (endsLine) piece.append("\n");
    piece.write(endsLine);
}

}  // namespace

void printfColor(int colour, const char* text, int noMirror) {
    // Callers end the line themselves; the line end flushes.
    printPiece(colour, text, noMirror == 0, false);
}

void printfColor(int colour, const char* text) { printfColor(colour, text, 0); }

void printfColorPieceLine(int colour, const char* text) { printPiece(colour, text, true, true); }

void printfColor(int colour, int value) { printfColor(colour, Decimal(value).text, 0); }

void printfColorLine(const char* message, int colour, const char* value, int flag) {
    printLine(message, colour, value, flag);
}

void printfColorLine(const char* message, const char* value, int flag) {
    printfColorLine(message, COLOUR_NORMAL, value, flag);
}

void printfColorLine(const char* message, int value, int flag) {
    printfColorLine(message, COLOUR_NORMAL, Decimal(value).text, flag);
}

void printfColorErrorLine(const char* message, const char* value, int flag) {
    printfColorLine(message, COLOUR_ERROR, value, flag);
}

void printfColorErrorLine(const char* message, int value, int flag) {
    printfColorLine(message, COLOUR_ERROR, Decimal(value).text, flag);
}

void printfColorWarningLine(const char* message, const char* value, int flag) {
    printLine(message, COLOUR_WARNING, value, flag);
}

void printfColorWarningLine(const char* message, int value, int flag) {
    printfColorWarningLine(message, Decimal(value).text, flag);
}

// The form the adapter result lines use; like every line it is written
// whole under printerLock.
void printfColorLine(const char* message, int colour, const char* value) {
    printfColorLine(message, colour, value, 0);
}

void printfColorLine(const char* message, const char* value) {
    prefixedLine("Normal", message, value, printfColorLine);
}

void printfColorLine(const char* message, int value) { printfColorLine(message, Decimal(value).text); }

void printfColorWarningLine(const char* message, const char* value) {
    prefixedLine("Warning", message, value, printfColorWarningLine);
}

void printfColorWarningLine(const char* message, int value) {
    printfColorWarningLine(message, Decimal(value).text);
}

void printfColorErrorLine(const char* message, const char* value) {
    prefixedLine("Error", message, value, printfColorErrorLine);
}

void printfColorErrorLine(const char* message, int value) {
    printfColorErrorLine(message, Decimal(value).text);
}

char* formatLog(const char* kind, const char* message) {
    kind = kind ? kind : "Undefined";
    message = orEmpty(message);
    const size_t size = std::strlen(PrefixName) + std::strlen(kind) + std::strlen(message) + 7;
    // Not newMemSize: its failure report is itself a prefixed line, which
    // would come back here and recurse while memory stays short.
    char* text = static_cast<char*>(std::calloc(size, 1));
    if (!text) {
        printfColorErrorLine("Memory allocation fail at file: Tool:", __LINE__, 0);
        return nullptr;
    }
    std::snprintf(text, size, "[%s][%s] %s", PrefixName, kind, message);
    return text;
}

void showNormalState(const char* message, bool ok, const char* okText, const char* failText) {
    printfColorLine(message, ok ? okText : failText);
}

void showErrorState(const char* message, bool ok, const char* okText, const char* failText) {
    if (ok)
        printfColorLine(message, okText);
    else
        printfColorErrorLine(message, failText);
}

void showErrorState(const char* message, bool ok, int okValue, int failValue) {
    if (ok)
        printfColorLine(message, okValue);
    else
        printfColorErrorLine(message, failValue);
}

void showWarningState(const char* message, bool ok, const char* okText, const char* failText) {
    if (ok)
        printfColorLine(message, okText);
    else
        printfColorWarningLine(message, failText);
}

void printfWarning(const char* message, bool condition, const char* text) {
    if (condition) printfColorWarningLine(message, text);
}

void reportNullParameter(const char* name, const char* source, int line) {
    char text[512];
    std::snprintf(text, sizeof text, "Parameter %s is null at %s %d", name, source, line);
    printfColorWarningLine("", text);
}

void reportAllocationFailure(const char* source, int line) {
    printfColorErrorLine("Memory allocate fail at file: ", source);
    printfColorErrorLine("Memory allocate fail at line: ", line);
}

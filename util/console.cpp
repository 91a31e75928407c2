// Console printer: coloured pieces and lines on standard output, each line
// mirrored (without colours and without the console time stamp) into the
// log file at the debug level.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "console.h"
#include "util_internal.h"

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

// Room for any int in decimal, sign and NUL included.
struct Decimal {
    explicit Decimal(int value) { std::snprintf(text, sizeof text, "%d", value); }
    char text[16];
};

// The log line of a console line and its console time stamp; the warning
// form does this itself so that the line printer adds neither a second time.
void mirrorAndStamp(const char* message, const char* value) {
    qzlog(QZLOG_DEBUG, 0, "%s%s", message, value);
    char stamp[64];
    writeTime(stamp, sizeof stamp);
    printfColor(COLOUR_BOLD, stamp, 1);
}

using UnprefixedLine = void (*)(const char*, const char*, int);

void prefixedLine(const char* kind, const char* message, const char* value, UnprefixedLine print) {
    char* prefixed = formatLog(kind, message);
    if (!prefixed) return;
    print(prefixed, value, 0);
    std::free(prefixed);
}

}  // namespace

void printfColor(int colour, const char* text, int noMirror) {
    if (noMirror == 0 && text) qzlog(QZLOG_DEBUG, 0, "%s", text);
    std::fputs(escapeFor(colour), stdout);
    if (!text) return;
    std::fputs(text, stdout);
    std::fputs(kReset, stdout);
}

void printfColor(int colour, const char* text) { printfColor(colour, text, 0); }

void printfColor(int colour, int value) {
    std::lock_guard<std::mutex> hold(printerLock);
    printfColor(colour, Decimal(value).text, 0);
}

void printfColorLine(const char* message, int colour, const char* value, int flag) {
    message = orEmpty(message);
    value = orEmpty(value);
    if (flag == 0) mirrorAndStamp(message, value);
    // The pieces belong to a line that is mirrored whole (or not at all).
    printfColor(COLOUR_BOLD, message, 1);
    printfColor(colour, value, 1);
    std::fputs("\n", stdout);
    // A service console is often read through a pipe, where stdout is
    // fully buffered: without this a line would show up late or never.
    std::fflush(stdout);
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
    message = orEmpty(message);
    value = orEmpty(value);
    if (flag == 0) mirrorAndStamp(message, value);
    printfColorLine(message, COLOUR_WARNING, value, 1);
}

void printfColorWarningLine(const char* message, int value, int flag) {
    printfColorWarningLine(message, Decimal(value).text, flag);
}

void printfColorLine(const char* message, int colour, const char* value) {
    std::lock_guard<std::mutex> hold(printerLock);
    printfColorLine(message, colour, value, 0);
}

void printfColorLine(const char* message, const char* value) {
    prefixedLine("Normal", message, value, printfColorLine);
}

void printfColorLine(const char* message, int value) {
    printfColorLine(message, Decimal(value).text);
}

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

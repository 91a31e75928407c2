// Console printer: coloured pieces and lines on standard output, each line
// mirrored (without colours and without the console time stamp) into the
// log file at the debug level. When standard output is the journal, each
// line goes out without colours and with its syslog priority instead. A
// thread inside a batch gathers its bytes and writes them in one go.
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "log.h"
#include "console.h"
#include "util_test_hooks.h"

char PrefixName[64] = "";
std::mutex printerLock;

namespace {

constexpr std::string_view kReset = "\x1b[0m";
// The reset that ends a line's last piece, and the line end.
constexpr std::string_view kResetAndLineEnd = "\x1b[0m\n";

// The reset that ends one piece followed by the escape of the next, as one
// part of a write: most pieces of a line meet this way.
[[gnu::always_inline]] inline std::string_view resetThenEscape(int colour) {
    switch (colour) {
    case COLOUR_RED_LEGACY:
    case COLOUR_ERROR:
        return "\x1b[0m\x1b[31m";
    case COLOUR_NORMAL:
    case COLOUR_COMPONENT:
        return "\x1b[0m\x1b[32m";
    case COLOUR_WARNING:
        return "\x1b[0m\x1b[33m";
    case COLOUR_BOLD:
        return "\x1b[0m\x1b[1m";
    default:
        return "\x1b[0m\x1b[0m";
    }
}

std::string_view escapeFor(int colour) { return resetThenEscape(colour).substr(kReset.size()); }

const char* orEmpty(const char* text) { return text ? text : ""; }

// Syslog priorities of the lines, as the journal reads them from a "<N>"
// at the start of each line it receives.
enum Priority { kError = 3, kWarning = 4, kInfo = 6 };
const size_t kMarkLength = 3;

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

// -1 while standard output decides; 0 or 1 as a test set it.
int journalOverride = -1;

// systemd gives a service whose output it connects to the journal the
// device and inode of that stream in JOURNAL_STREAM; output redirected
// elsewhere keeps the variable but not the stream.
[[gnu::cold]] bool streamIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    char extra = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &extra) != 2) return false;
    struct stat output {};
    return fstat(fileno(stdout), &output) == 0 && output.st_dev == device && output.st_ino == inode;
}

// Asked for every line: the stream is looked at once.
[[gnu::always_inline]] inline bool outputIsJournal() {
    static const bool journal = streamIsJournal();
    return journalOverride < 0 ? journal : journalOverride == 1;
}

// ---- Standard output ---------------------------------------------------------

// What an adapter printed through the C library and left in its buffer.
// An adapter's thread may print meanwhile, so the buffer is looked at under
// its own lock.
void flushStdioBuffer() {
    flockfile(stdout);
    if (__fpending(stdout) > 0) fflush_unlocked(stdout);
    funlockfile(stdout);
}

// Under printerLock: the parts in order, in one write unless the output
// takes less at a time. What an adapter left in the C library's buffer of
// standard output goes first, so that the two keep their order (an empty
// buffer needs no flush). Output errors are ignored: there is nowhere to
// report them.
void writeParts(iovec* parts, int count) {
    flushStdioBuffer();
    while (count > 0) {
        const ssize_t written = writev(STDOUT_FILENO, parts, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        size_t left = static_cast<size_t>(written);
        for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
        if (count == 0) return;
        parts->iov_base = static_cast<char*>(parts->iov_base) + left;
        parts->iov_len -= left;
    }
}

void writeBytes(const char* bytes, size_t length) {
    if (length == 0) return;
    iovec whole{const_cast<char*>(bytes), length};
    writeParts(&whole, 1);
}

// Where the journal's next byte starts a line; under printerLock.
bool journalAtLineStart = true;

// Under printerLock: bytes rewritten for the journal as from a line start
// (so that they begin with a priority), written where the stream really is.
void writeJournalBytes(const char* bytes, size_t length) {
    if (length == 0) return;
    // Within a line begun before, the priority has been written already.
    const size_t written = journalAtLineStart ? 0 : kMarkLength;
    journalAtLineStart = bytes[length - 1] == '\n';
    writeBytes(bytes + written, length - written);
}

// ---- The journal's form ------------------------------------------------------

// Rewrites the bytes of one console write for the journal part by part:
// every colour escape ("ESC [ ... final byte") left out, every line begun
// with "<priority>". Sink takes the rewritten bytes with put(bytes, length).
template <typename Sink>
class JournalText {
public:
    JournalText(Priority priority, bool atLineStart, Sink& sink)
        : mark{'<', static_cast<char>('0' + priority), '>'}, atLineStart(atLineStart), sink(sink) {}

    void add(const char* bytes, size_t length);
    // An escape byte at the very end is text.
    void finish() {
        if (state == State::Escape) emit("\x1b", 1);
        state = State::Text;
    }
    bool endsAtLineStart() const { return atLineStart; }

private:
    enum class State { Text, Escape, Sequence };
    void emit(const char* bytes, size_t length);

    const char mark[kMarkLength];
    bool atLineStart;
    State state = State::Text;
    Sink& sink;
};

template <typename Sink>
void JournalText<Sink>::add(const char* bytes, size_t length) {
    const char* const end = bytes + length;
    while (bytes < end) {
        if (state == State::Text) {
            const auto* escape =
                static_cast<const char*>(std::memchr(bytes, '\x1b', static_cast<size_t>(end - bytes)));
            const char* textEnd = escape ? escape : end;
            emit(bytes, static_cast<size_t>(textEnd - bytes));
            bytes = textEnd;
            if (escape) {
                state = State::Escape;
                ++bytes;
            }
        } else if (state == State::Escape) {
            // Only ESC "[" opens a sequence; a lone ESC is text, and the
            // byte after it is looked at again as text.
            if (*bytes == '[') {
                state = State::Sequence;
                ++bytes;
            } else {
                emit("\x1b", 1);
                state = State::Text;
            }
        } else {
            if (*bytes >= '@' && *bytes <= '~') state = State::Text;
            ++bytes;
        }
    }
}

template <typename Sink>
void JournalText<Sink>::emit(const char* bytes, size_t length) {
    while (length > 0) {
        if (atLineStart) sink.put(mark, kMarkLength);
        const auto* lineEnd = static_cast<const char*>(std::memchr(bytes, '\n', length));
        const size_t run = lineEnd ? static_cast<size_t>(lineEnd - bytes) + 1 : length;
        sink.put(bytes, run);
        atLineStart = lineEnd != nullptr;
        bytes += run;
        length -= run;
    }
}

// Bytes into a buffer measured to hold them.
struct FillBuffer {
    void put(const char* bytes, size_t length) {
        std::memcpy(at, bytes, length);
        at += length;
    }
    char* at;
};

// Bytes out through a small buffer on the stack, under printerLock: the
// journal's form of a write without a copy of the whole of it.
class ChunkedOutput {
public:
    ~ChunkedOutput() { drain(); }
    void put(const char* bytes, size_t length) {
        if (length > sizeof chunk - used) drain();
        if (length >= sizeof chunk) return writeBytes(bytes, length);
        std::memcpy(chunk + used, bytes, length);
        used += length;
    }

private:
    void drain() {
        writeBytes(chunk, used);
        used = 0;
    }
    char chunk[4096];
    size_t used = 0;
};

// ---- One write ---------------------------------------------------------------

// Room for any int in decimal, sign and NUL included.
struct Decimal {
    explicit Decimal(int value) { *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0'; }
    char text[16];
};

// The bytes of one console write, a piece or a whole line, as the parts it
// is made of. They are copied once, into the thread's batch, or not at all
// when they go out straight from the parts.
class ConsoleWrite {
public:
    void append(std::string_view text) {
        if (count == kMostParts) return;
        parts[count] = text.data();
        lengths[count] = text.size();
        total += text.size();
        ++count;
    }
    void setPriority(Priority linePriority) { priority = linePriority; }
    void write() const;

    // At least the number of bytes encode writes.
    size_t bound(bool journal) const;
    // The bytes (for the journal as from atLineStart) into room, which
    // holds bound(journal); returns their end.
    char* encode(char* room, bool journal, bool atLineStart) const;

private:
    // A line: its opening, the message, the escape of the value, the value
    // and the line end.
    static constexpr int kMostParts = 5;

    void writeAlone(bool journal) const;

    // Only the first count are set: a line fills them right after.
    const char* parts[kMostParts];
    size_t lengths[kMostParts];
    int count = 0;
    size_t total = 0;
    Priority priority = kInfo;
};

// A part is not NUL-terminated where it is a piece of a longer text.
size_t lineEnds(const char* bytes, size_t length) {
    size_t ends = 0;
    const char* const end = bytes + length;
    for (const char* at = bytes; at < end; ++at) {
        at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (at == nullptr) break;
        ++ends;
    }
    return ends;
}

size_t ConsoleWrite::bound(bool journal) const {
    if (!journal) return total;
    size_t lineStarts = 1;
    for (int i = 0; i < count; ++i) lineStarts += lineEnds(parts[i], lengths[i]);
    return total + kMarkLength * lineStarts;
}

char* ConsoleWrite::encode(char* room, bool journal, bool atLineStart) const {
    FillBuffer fill{room};
    if (!journal) {
        for (int i = 0; i < count; ++i) fill.put(parts[i], lengths[i]);
        return fill.at;
    }
    JournalText<FillBuffer> text(priority, atLineStart, fill);
    for (int i = 0; i < count; ++i) text.add(parts[i], lengths[i]);
    text.finish();
    return fill.at;
}

// Under printerLock: straight from the parts, however long they are.
void ConsoleWrite::writeAlone(bool journal) const {
    if (!journal) {
        iovec out[kMostParts];
        for (int i = 0; i < count; ++i) out[i] = iovec{const_cast<char*>(parts[i]), lengths[i]};
        return writeParts(out, count);
    }
    ChunkedOutput output;
    JournalText<ChunkedOutput> text(priority, journalAtLineStart, output);
    for (int i = 0; i < count; ++i) text.add(parts[i], lengths[i]);
    text.finish();
    journalAtLineStart = text.endsAtLineStart();
}

// ---- Batches -----------------------------------------------------------------

const size_t kBatchCapacity = 16 * 1024;

// The bytes one thread gathers inside its batch, already in their output
// form; the buffer is made at the thread's first batched write.
class Batch {
public:
    void begin() { ++depth; }
    void end() {
        if (depth > 0 && --depth == 0) flush();
    }
    bool gathering() const { return depth > 0; }

    // Adds the write of the given bound, after what was gathered before
    // when that leaves no room for it; false (with the batch written out)
    // when the write does not fit even an empty batch.
    bool take(const ConsoleWrite& write, bool journal, size_t size) {
        char* const room = roomFor(journal, size);
        if (!room) return false;
        // Only the journal's form looks at where its lines start.
        const bool atLineStart = journal && (used == 0 || bytes[used - 1] == '\n');
        used = static_cast<size_t>(write.encode(room, journal, atLineStart) - bytes);
        return true;
    }

    // A line in its plain form, copied straight from its texts: what take
    // does for the same line outside the journal, without gathering its
    // parts first. False as for take.
    [[gnu::always_inline]] bool takePlainLine(std::string_view opening, std::string_view message,
                                              std::string_view escape, std::string_view value) {
        const size_t size =
            opening.size() + message.size() + escape.size() + value.size() + kResetAndLineEnd.size();
        char* at = roomFor(false, size);
        if (!at) return false;
        at = put(at, opening);
        at = put(at, message);
        at = put(at, escape);
        put(put(at, value), kResetAndLineEnd);
        used += size;
        return true;
    }

    void flush() {
        if (used == 0) return;
        {
            std::lock_guard<std::mutex> hold(printerLock);
            if (forJournal)
                writeJournalBytes(bytes, used);
            else
                writeBytes(bytes, used);
        }
        // Lines show request data; they stay on the console, not in here.
        std::memset(bytes, 0, used);
        used = 0;
    }

    // The thread ends.
    void close() {
        flush();
        std::free(bytes);
        bytes = nullptr;
        depth = 0;
    }

private:
    // An empty text may come without any bytes behind it.
    static char* put(char* at, std::string_view text) {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }

    // Where size more bytes of the given form go, after what was gathered
    // before when that leaves room for them; null (with the batch written
    // out) when they do not fit even an empty batch.
    char* roomFor(bool journal, size_t size) {
        // Most writes: the form of those before, and room left for them.
        if (journal == forJournal && bytes && size <= kBatchCapacity - used) return bytes + used;
        return roomAfterFlush(journal, size);
    }

    // The rest: another form, a full batch, or no buffer yet.
    [[gnu::noinline]] char* roomAfterFlush(bool journal, size_t size) {
        if (journal != forJournal || size > kBatchCapacity - used) flush();
        forJournal = journal;
        if (size > kBatchCapacity || !hasBuffer()) return nullptr;
        return bytes + used;
    }

    bool hasBuffer() {
        if (!bytes) bytes = static_cast<char*>(std::malloc(kBatchCapacity));
        return bytes != nullptr;
    }

    int depth = 0;
    char* bytes = nullptr;
    size_t used = 0;
    bool forJournal = false;
};

// Without a destructor: a library that carries its own copy of the printer
// (an adapter's support code) would otherwise stay loaded for as long as any
// thread that printed through it lives.
thread_local Batch threadBatch;

// Closes the thread's batch when the thread ends. Only a thread that begins
// a batch makes one, so only the service's own printer ever has one. Kept
// inside a function: a compiler may construct every thread_local of a file
// at the first touch of any of them, which would register this destructor
// in every thread that prints.
struct BatchCloser {
    ~BatchCloser() { threadBatch.close(); }
};

void closeBatchAtThreadEnd() { thread_local const BatchCloser closer; }

void ConsoleWrite::write() const {
    const bool journal = outputIsJournal();
    if (threadBatch.gathering() && threadBatch.take(*this, journal, bound(journal))) return;
    std::lock_guard<std::mutex> hold(printerLock);
    writeAlone(journal);
}

// ---- Lines -------------------------------------------------------------------

// The escape that opens an unstamped line.
const std::string_view kBold = "\x1b[1m";

// What follows the prefix on a line with a kind.
const std::string_view kNormalKind = "][Normal] ";
const std::string_view kWarningKind = "][Warning] ";
const std::string_view kErrorKind = "][Error] ";

// The opening of a stamped line, made once per second and thread: the bold
// stamp, its reset and the bracket before the prefix; then the prefix and
// the kind of the last line with a kind, kept while both stay the same.
struct LineHead {
    time_t second;
    bool made;
    size_t stampLength;
    // The kind the text ends with; null while it ends at the bracket.
    const char* kind;
    // PrefixName when the text was given the prefix, as far as the words
    // that hold its end: compared word by word, they tell whether the
    // prefix has been rewritten since.
    char prefix[sizeof PrefixName];
    size_t prefixSpan;
    size_t length;
    // The stamp, a whole PrefixName and the longest kind.
    char text[96 + sizeof PrefixName + 16];
};
thread_local LineHead threadHead;
static_assert(sizeof PrefixName % sizeof(uint64_t) == 0, "the prefix is compared in whole words");

// Once a second: kept out of the way of every line.
[[gnu::cold]] void makeStamp(LineHead& head, time_t now) {
    char when[64];
    writeTimeOf(now, when, sizeof when);
    const std::string_view parts[] = {kBold, when, resetThenEscape(COLOUR_BOLD), "["};
    head.stampLength = 0;
    for (const std::string_view part : parts) {
        std::memcpy(head.text + head.stampLength, part.data(), part.size());
        head.stampLength += part.size();
    }
    head.length = head.stampLength;
    head.kind = nullptr;
    head.second = now;
    head.made = true;
}

// Whether the text after the stamp is PrefixName as it is now and kind.
bool headEndsWith(const LineHead& head, std::string_view kind) {
    if (head.kind != kind.data()) return false;
    for (size_t at = 0; at < head.prefixSpan; at += sizeof(uint64_t)) {
        uint64_t kept = 0, now = 0;
        std::memcpy(&kept, head.prefix + at, sizeof kept);
        std::memcpy(&now, PrefixName + at, sizeof now);
        if (kept != now) return false;
    }
    return true;
}

void putPrefixAndKind(LineHead& head, std::string_view kind) {
    const size_t prefixLength = strnlen(PrefixName, sizeof PrefixName);
    // The words up to and with the terminating NUL.
    const size_t word = sizeof(uint64_t);
    head.prefixSpan = std::min(sizeof PrefixName, (prefixLength + word) / word * word);
    std::memcpy(head.prefix, PrefixName, head.prefixSpan);
    std::memcpy(head.text + head.stampLength, PrefixName, prefixLength);
    std::memcpy(head.text + head.stampLength + prefixLength, kind.data(), kind.size());
    head.kind = kind.data();
    head.length = head.stampLength + prefixLength + kind.size();
}

// The opening of a stamped line: with a kind "stamp[PrefixName][Kind] ",
// without one just the stamp's piece.
[[gnu::always_inline]] inline std::string_view stampedOpening(std::string_view kind) {
    LineHead& head = threadHead;
    const time_t now = clockSeconds();
    if (!head.made || head.second != now) makeStamp(head, now);
    if (kind.empty()) return std::string_view(head.text, head.stampLength - 1);
    if (!headEndsWith(head, kind)) putPrefixAndKind(head, kind);
    return std::string_view(head.text, head.length);
}

// A line that is not gathered in its plain form: written from its parts.
[[gnu::noinline]] void writeLineParts(std::string_view opening, std::string_view message, int colour,
                                      std::string_view escape, std::string_view value) {
    ConsoleWrite line;
    line.setPriority(priorityOf(colour));
    // The texts go out from where they are, between escapes that meet in
    // one part each.
    line.append(opening);
    line.append(message);
    line.append(escape);
    line.append(value);
    line.append(kResetAndLineEnd);
    line.write();
}

// The message, the value in its colour and the line end after the opening.
// Made inside each line form, where the colour is known: most lines are a
// request's, gathered for the terminal or a file.
[[gnu::always_inline]] inline void writeLine(std::string_view opening, const char* message, int colour,
                                             const char* value) {
    const std::string_view messageText(message);
    const std::string_view valueText(value);
    const std::string_view escape = resetThenEscape(colour);
    if (threadBatch.gathering() && !outputIsJournal() &&
        threadBatch.takePlainLine(opening, messageText, escape, valueText))
        return;
    writeLineParts(opening, messageText, colour, escape, valueText);
}

// A line with a kind (one of the kinds above): "[PrefixName][Normal] "
// before the message, as formatLog would; mirrored to the log and stamped.
[[gnu::always_inline]] inline void printKindLine(std::string_view kind, const char* message, int colour,
                                                 const char* value) {
    message = orEmpty(message);
    value = orEmpty(value);
    if (qzlog_wants(QZLOG_DEBUG)) qzlog(QZLOG_DEBUG, 0, "[%s%s%s%s", PrefixName, kind.data(), message, value);
    writeLine(stampedOpening(kind), message, colour, value);
}

// A line of the given colour. With flag 0 it is mirrored to the log and
// starts with the time stamp; the warning form passes its flag on
// unchanged, so that it too is mirrored and stamped exactly once.
void printLine(const char* message, int colour, const char* value, int flag) {
    message = orEmpty(message);
    value = orEmpty(value);
    if (flag != 0) return writeLine(kBold, message, colour, value);
    if (qzlog_wants(QZLOG_DEBUG)) qzlog(QZLOG_DEBUG, 0, "%s%s", message, value);
    writeLine(stampedOpening({}), message, colour, value);
}

// One coloured piece, mirrored to the log unless asked not to; with the line
// end it is a line. A null text leaves just the escape.
void printPiece(int colour, const char* text, bool mirror, bool endsLine) {
    if (mirror && text && qzlog_wants(QZLOG_DEBUG)) qzlog(QZLOG_DEBUG, 0, "%s", text);
    // A request's banner is gathered like its lines: the escape, the text
    // and the line end.
    if (text && endsLine && threadBatch.gathering() && !outputIsJournal() &&
        threadBatch.takePlainLine(escapeFor(colour), text, {}, {}))
        return;
    ConsoleWrite piece;
    piece.append(escapeFor(colour));
    if (text) {
        piece.append(text);
        piece.append(endsLine ? kResetAndLineEnd : kReset);
    } else if (endsLine) {
        piece.append("\n");
    }
    piece.write();
}

}  // namespace

void consoleBatchBegin() {
    closeBatchAtThreadEnd();
    threadBatch.begin();
}

void consoleBatchEnd() { threadBatch.end(); }

void consoleFlushBatch() { threadBatch.flush(); }

size_t consoleBatchCapacity() { return kBatchCapacity; }

void setConsoleJournal(int journal) { journalOverride = journal; }

void printfColor(int colour, const char* text, int noMirror) {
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
    printKindLine(kNormalKind, message, COLOUR_NORMAL, value);
}

void printfColorLine(const char* message, int value) { printfColorLine(message, Decimal(value).text); }

void printfColorWarningLine(const char* message, const char* value) {
    printKindLine(kWarningKind, message, COLOUR_WARNING, value);
}

void printfColorWarningLine(const char* message, int value) {
    printfColorWarningLine(message, Decimal(value).text);
}

void printfColorErrorLine(const char* message, const char* value) {
    printKindLine(kErrorKind, message, COLOUR_ERROR, value);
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

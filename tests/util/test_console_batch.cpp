// Console batches: a thread's lines held until a flush point and written in
// one write, byte for byte what the printer writes line by line, for the
// terminal and for the journal; and the time stamp of each second.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "console_expect.h"
#include "free_watch.h"
#include "console.h"
#include "util_test_hooks.h"

using namespace korvidane_test;

namespace {

// ---- Fixtures -----------------------------------------------------------------

// The clock stands still at a second the test chooses.
time_t fixedSeconds = 0;
time_t readFixedSeconds() { return fixedSeconds; }

class FixedClock {
public:
    explicit FixedClock(time_t at) : previous_(setSecondsSource(readFixedSeconds)) { fixedSeconds = at; }
    ~FixedClock() { setSecondsSource(previous_); }
    void set(time_t at) { fixedSeconds = at; }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

private:
    SecondsSource previous_;
};

// The printer writes as for the journal for a scope.
class JournalOutput {
public:
    JournalOutput() { setConsoleJournal(1); }
    ~JournalOutput() { setConsoleJournal(-1); }
    JournalOutput(const JournalOutput&) = delete;
    JournalOutput& operator=(const JournalOutput&) = delete;
};

// Standard output replaced, for a scope, by a socket that keeps writes
// apart: each write the printer makes arrives as one record.
class WriteRecorder {
public:
    WriteRecorder() {
        std::fflush(stdout);
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_) != 0) ADD_FAILURE() << "no socket pair";
        saved_ = dup(STDOUT_FILENO);
        dup2(ends_[0], STDOUT_FILENO);
    }
    ~WriteRecorder() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(ends_[0]);
        close(ends_[1]);
    }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    // The writes that arrived since the last call, in order.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        std::vector<char> record(size_t{1} << 20);
        for (;;) {
            const ssize_t length = recv(ends_[1], record.data(), record.size(), MSG_DONTWAIT);
            if (length < 0) return out;
            out.emplace_back(record.data(), static_cast<size_t>(length));
        }
    }

private:
    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

using Writes = std::vector<std::string>;
// Called by the steps of a test at each point where it looks at the writes.
using Checkpoint = std::function<void()>;

// Runs steps with the writes recorded; the writes made before each
// checkpoint and after the last one. The test looks at them once standard
// output is back, where its own failures are printed.
std::vector<Writes> recordedWrites(const std::function<void(const Checkpoint&)>& steps) {
    std::vector<Writes> rounds;
    {
        WriteRecorder recorder;
        steps([&] { rounds.push_back(recorder.writes()); });
        rounds.push_back(recorder.writes());
    }
    return rounds;
}

using Print = std::function<void()>;

// What print writes outside any batch, raw.
std::string lineByLine(const Print& print) {
    StdoutCapture capture;
    print();
    return capture.take();
}

// What print writes inside one batch, raw.
std::string batched(const Print& print) {
    StdoutCapture capture;
    {
        const ConsoleBatch batch;
        print();
    }
    return capture.take();
}

std::string joined(const std::vector<std::string>& writes) {
    std::string all;
    for (const std::string& write : writes) all += write;
    return all;
}

void normalLine(const std::string& value) { printfColorLine("N: ", value.c_str()); }

// The size of a normal line "N: " with a value of length n.
size_t normalLineSize(size_t n) {
    return lineByLine([n] { normalLine(std::string(n, 'v')); }).size();
}

// The value length that makes normalLine exactly size bytes long.
size_t valueForLineSize(size_t size) { return size - normalLineSize(0); }

// 2 March 2026, 09:05:03 UTC.
const time_t kSomeSecond = 1772442303;

// The stamp text of the second the clock stands at.
std::string stampText() {
    char text[64];
    writeTimeOf(fixedSeconds, text, sizeof text);
    return text;
}

// A normal line message value as the printer writes it, unmasked.
std::string normalLineBytesFor(const std::string& message, const std::string& value) {
    return kBold + stampText() + kReset + kBold + "[Svc][Normal] " + message + kReset + kGreen + value +
           kReset + "\n";
}

std::string normalLineBytes(const std::string& value) { return normalLineBytesFor("N: ", value); }

class ConsoleBatchTest : public ::testing::Test {
protected:
    FixedClock clock{kSomeSecond};
    ScopedPrefix prefix{"Svc"};
};

// ---- Flush points ---------------------------------------------------------------

TEST_F(ConsoleBatchTest, HoldsItsLinesUntilItEndsThenWritesThemInOneWrite) {
    const Print lines = [] {
        printfColorLine("Log state: ", "Enable");
        printfColorWarningLine("Port: ", 54417);
        printfColorErrorLine("Load: ", "Fail");
        printfColorLine(" Component result:\n", COLOUR_COMPONENT, "a\nb");
        printfColorPieceLine(COLOUR_BOLD, "Banner");
        reportAllocationFailure("Json", 42);
        printfColorLine("Last: ", "one");
    };
    const std::string expected =
        normal("Svc", "Log state: ", "Enable") + warning("Svc", "Port: ", "54417") +
        error("Svc", "Load: ", "Fail") + line(" Component result:\n", kGreen, "a\nb") + kBold + "Banner" +
        kReset + "\n" + error("Svc", "Memory allocate fail at file: ", "Json") +
        error("Svc", "Memory allocate fail at line: ", "42") + normal("Svc", "Last: ", "one");
    const std::vector<Writes> rounds = recordedWrites([&](const Checkpoint& checkpoint) {
        consoleBatchBegin();
        lines();
        checkpoint();
        consoleBatchEnd();
    });
    EXPECT_TRUE(rounds[0].empty()) << "written before the batch ended";
    ASSERT_EQ(rounds[1].size(), 1u);
    EXPECT_EQ(masked(rounds[1][0], LineNumbers::Kept), expected);
    EXPECT_EQ(rounds[1][0], lineByLine(lines));
}

TEST_F(ConsoleBatchTest, OutsideABatchEveryLineIsAWriteOfItsOwn) {
    const std::vector<Writes> rounds = recordedWrites([](const Checkpoint&) {
        printfColorLine("A: ", "1");
        printfColorWarningLine("B: ", "2");
        printfColorPieceLine(COLOUR_BOLD, "C");
    });
    EXPECT_EQ(rounds[0],
              (Writes{lineByLine([] { printfColorLine("A: ", "1"); }),
                      lineByLine([] { printfColorWarningLine("B: ", "2"); }), kBold + "C" + kReset + "\n"}));
}

TEST_F(ConsoleBatchTest, EachFlushPointWritesWhatWasGatheredSoFar) {
    const std::vector<Writes> rounds = recordedWrites([](const Checkpoint& checkpoint) {
        consoleBatchBegin();
        normalLine("a");
        normalLine("b");
        consoleFlushBatch();
        checkpoint();
        consoleFlushBatch();
        checkpoint();
        consoleBatchBegin();
        normalLine("c");
        consoleBatchEnd();
        checkpoint();
        normalLine("d");
        consoleBatchEnd();
        checkpoint();
        normalLine("e");
    });
    const auto one = [](const char* value) { return lineByLine([value] { normalLine(value); }); };
    ASSERT_EQ(rounds.size(), 5u);
    EXPECT_EQ(rounds[0], Writes{one("a") + one("b")}) << "flush";
    EXPECT_TRUE(rounds[1].empty()) << "a flush with nothing gathered writes nothing";
    EXPECT_TRUE(rounds[2].empty()) << "an inner batch ends inside the outer one";
    EXPECT_EQ(rounds[3], Writes{one("c") + one("d")}) << "outer end";
    EXPECT_EQ(rounds[4], Writes{one("e")}) << "after the batch";
}

TEST_F(ConsoleBatchTest, TextLeftInTheStdioBufferGoesOutFirstAndOnlyThen) {
    const std::vector<Writes> rounds = recordedWrites([](const Checkpoint& checkpoint) {
        // What an adapter prints through the C library waits in its buffer.
        std::fputs("adapter text", stdout);
        {
            const ConsoleBatch batch;
            normalLine("a");
        }
        checkpoint();
        {
            const ConsoleBatch batch;
            normalLine("b");
        }
    });
    EXPECT_EQ(rounds[0], (Writes{"adapter text", lineByLine([] { normalLine("a"); })}));
    EXPECT_EQ(rounds[1], Writes{lineByLine([] { normalLine("b"); })}) << "nothing left to go first";
}

TEST_F(ConsoleBatchTest, AThreadThatEndsInsideItsBatchWritesIt) {
    const std::vector<Writes> rounds = recordedWrites([](const Checkpoint&) {
        std::thread([] {
            consoleBatchBegin();
            normalLine("a");
            normalLine("b");
        }).join();
    });
    EXPECT_EQ(rounds[0], Writes{lineByLine([] { normalLine("a"); }) + lineByLine([] { normalLine("b"); })});
}

TEST_F(ConsoleBatchTest, AnotherThreadsLinesGoOutWhileABatchIsHeld) {
    const std::vector<Writes> rounds = recordedWrites([](const Checkpoint& checkpoint) {
        std::promise<void> gathered, released;
        std::thread holder([&] {
            const ConsoleBatch batch;
            normalLine("held");
            gathered.set_value();
            released.get_future().wait();
        });
        gathered.get_future().wait();
        normalLine("free");
        checkpoint();
        released.set_value();
        holder.join();
    });
    EXPECT_EQ(rounds[0], Writes{lineByLine([] { normalLine("free"); })});
    EXPECT_EQ(rounds[1], Writes{lineByLine([] { normalLine("held"); })});
}

// ---- Bounds ---------------------------------------------------------------------

TEST_F(ConsoleBatchTest, AFullBatchGoesOutBeforeTheLineThatWouldOverflowIt) {
    const size_t lineSize = normalLineSize(1000);
    const size_t perWrite = consoleBatchCapacity() / lineSize;
    const size_t count = 3 * perWrite + 1;
    const Print lines = [count] {
        for (size_t i = 0; i < count; ++i) normalLine(std::string(1000, static_cast<char>('a' + i % 26)));
    };
    const Writes writes = recordedWrites([&](const Checkpoint&) {
        const ConsoleBatch batch;
        lines();
    })[0];
    ASSERT_EQ(writes.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(writes[i].size(), perWrite * lineSize) << "write " << i;
    EXPECT_EQ(writes[3].size(), lineSize);
    EXPECT_EQ(joined(writes), lineByLine(lines));
}

struct LargeLine {
    const char* label;
    // The line's size: this many batches and bytes more.
    size_t batches;
    size_t bytes;
};

void PrintTo(const LargeLine& row, std::ostream* out) { *out << row.label; }

class LargeLineTest : public ConsoleBatchTest, public ::testing::WithParamInterface<LargeLine> {};

// A short line, the large one, another short line: the large one is never
// in a write with the others.
TEST_P(LargeLineTest, IsWrittenApartFromTheLinesAroundIt) {
    const size_t size = GetParam().batches * consoleBatchCapacity() + GetParam().bytes;
    const std::string value(valueForLineSize(size), 'L');
    const Print lines = [&value] {
        normalLine("before");
        normalLine(value);
        normalLine("after");
    };
    const Writes writes = recordedWrites([&](const Checkpoint&) {
        const ConsoleBatch batch;
        lines();
    })[0];
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].size(), size);
    EXPECT_EQ(joined(writes), lineByLine(lines));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeLineTest,
                         ::testing::Values(LargeLine{"fills_an_empty_batch", 1, 0},
                                           LargeLine{"one_byte_more_than_a_batch", 1, 1},
                                           LargeLine{"three_batches", 3, 0}),
                         labelName);

// A "Parameter" of mebibytes is shown as one line: it goes out from the
// caller's text, with no copy of it on the heap, inside a batch or not.
TEST_F(ConsoleBatchTest, AHugeLineIsNotCopiedOnTheHeap) {
    const std::string marker = "huge-line-marker";
    const std::string value = marker + std::string(8 << 20, 'p') + marker;
    for (const bool inBatch : {true, false}) {
        StdoutCapture capture;
        size_t unwiped = 0, searched = 0;
        {
            FreeWatch watch(marker.c_str());
            // The thread's end frees its batch buffer while the watch looks.
            std::thread([&] {
                if (inBatch) consoleBatchBegin();
                normalLine("before");
                normalLine(value);
                if (inBatch) consoleBatchEnd();
            }).join();
            unwiped = watch.unwiped();
            searched = watch.searched();
        }
        const std::string out = capture.take();
        EXPECT_EQ(unwiped, 0u) << (inBatch ? "in a batch" : "line by line");
        // Compared unmasked: masking reads through the whole text.
        EXPECT_TRUE(out == normalLineBytes("before") + normalLineBytes(value))
            << (inBatch ? "in a batch" : "line by line") << ": " << out.size() << " bytes";
        if (inBatch) {
            EXPECT_GT(searched, 0u) << "the watch saw the batch buffer go";
        }
    }
}

// ---- The journal ----------------------------------------------------------------

// The journal's form of one write as the printer made it before batches:
// the whole write rewritten at once, colour escapes out, a priority at
// every line start; atLineStart carries over from write to write.
std::string journalForm(const std::string& bytes, int priority, bool& atLineStart) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
            continue;
        }
        if (atLineStart) out += "<" + std::to_string(priority) + ">";
        out += bytes[i];
        atLineStart = bytes[i] == '\n';
    }
    return out;
}

struct JournalWrite {
    Print print;
    int priority;
};

struct JournalCase {
    const char* label;
    std::vector<JournalWrite> writes;
};

void PrintTo(const JournalCase& row, std::ostream* out) { *out << row.label; }

class JournalBatchTest : public ConsoleBatchTest, public ::testing::WithParamInterface<JournalCase> {
protected:
    // The bytes the journal must get: each write's terminal bytes in the
    // form of the printer before batches.
    static std::string expected(const JournalCase& row) {
        std::string out;
        bool atLineStart = true;
        for (const JournalWrite& write : row.writes)
            out += journalForm(lineByLine(write.print), write.priority, atLineStart);
        return out;
    }
    static void printAll(const JournalCase& row) {
        for (const JournalWrite& write : row.writes) write.print();
    }
};

TEST_P(JournalBatchTest, GetsEveryLineWithItsPriorityAsLineByLine) {
    const JournalCase& row = GetParam();
    const std::string wanted = expected(row);
    const JournalOutput journal;
    EXPECT_EQ(batched([&] { printAll(row); }), wanted) << "in a batch";
    EXPECT_EQ(lineByLine([&] { printAll(row); }), wanted) << "line by line";
}

const std::string kLong(40000, 'J');

INSTANTIATE_TEST_SUITE_P(
    Rows, JournalBatchTest,
    ::testing::Values(
        JournalCase{"each_kind_its_priority",
                    {{[] { printfColorLine("A: ", "1"); }, 6},
                     {[] { printfColorWarningLine("B: ", "2"); }, 4},
                     {[] { printfColorErrorLine("C: ", "3"); }, 3},
                     {[] { printfColorLine(" Component result: ", COLOUR_COMPONENT, "r"); }, 6}}},
        JournalCase{"a_value_of_several_lines",
                    {{[] { printfColorWarningLine("W: ", "one\ntwo\n\nthree"); }, 4},
                     {[] { printfColorLine(" Component result:\n", COLOUR_COMPONENT, "a\nb"); }, 6}}},
        JournalCase{"a_piece_left_open_across_a_flush",
                    {{[] { printfColor(COLOUR_BOLD, "open ", 1); }, 6},
                     {[] { consoleFlushBatch(); }, 6},
                     {[] { printfColorErrorLine("E: ", "x"); }, 3},
                     {[] { printfColor(COLOUR_WARNING, "again", 1); }, 6},
                     {[] { printfColorLine("N: ", "y"); }, 6}}},
        JournalCase{"escapes_that_are_not_colours",
                    {{[] { printfColorLine("a\x1b", "[b\x1b", 1); }, 6},
                     {[] { printfColor(COLOUR_BOLD, "\x1b", 1); }, 6},
                     {[] { printfColorLine("m\x1b[", "v", 0); }, 6}}},
        JournalCase{"more_than_a_batch_holds",
                    {{[] {
                          for (int i = 0; i < 40; ++i)
                              printfColorWarningLine("W: ", std::string(1000, 'w').c_str());
                      },
                      4}}},
        JournalCase{"a_line_larger_than_a_batch",
                    {{[] { printfColorLine("A: ", "1"); }, 6},
                     {[] { printfColorErrorLine("E: ", (kLong + "\n" + kLong).c_str()); }, 3},
                     {[] { printfColorLine("B: ", "2"); }, 6}}}),
    labelName);

TEST_F(ConsoleBatchTest, JournalLinesStartWithTheirPriorityInOneWrite) {
    const JournalOutput journal;
    const Writes writes = recordedWrites([](const Checkpoint&) {
        const ConsoleBatch batch;
        printfColorLine("A: ", "1");
        printfColorWarningLine("B: ", "2");
        printfColorLine(" Component result:\n", COLOUR_COMPONENT, "x\ny");
    })[0];
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(masked(writes[0]),
              "<6>[T][Svc][Normal] A: 1\n<4>[T][Svc][Warning] B: 2\n<6>[T] Component result:\n<6>x\n<6>y\n");
}

// ---- Time stamps ----------------------------------------------------------------

// The local time zone for a scope.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        const char* previous = std::getenv("TZ");
        hadZone_ = previous != nullptr;
        if (hadZone_) previous_ = previous;
        set(zone);
    }
    ~TimeZone() {
        if (hadZone_)
            setenv("TZ", previous_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void set(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool hadZone_ = false;
    std::string previous_;
};

// The stamp of a line printed now.
std::string stampNow() {
    const std::string out = lineByLine([] { printfColorLine("m: ", "v", 0); });
    const size_t start = kBold.size();
    return out.substr(start, out.find(kReset) - start);
}

TEST(ConsoleStamp, FollowsEverySecondInTheLocalZone) {
    FixedClock clock(kSomeSecond);
    TimeZone zone("UTC0");
    struct Row {
        const char* label;
        const char* zone;
        time_t second;
        const char* stamp;
    } rows[] = {
        {"first line", "UTC0", kSomeSecond, "[2026-03-02 09:05:03]"},
        {"same second", "UTC0", kSomeSecond, "[2026-03-02 09:05:03]"},
        {"next second", "UTC0", kSomeSecond + 1, "[2026-03-02 09:05:04]"},
        {"next minute", "UTC0", kSomeSecond + 57, "[2026-03-02 09:06:00]"},
        {"another zone", "JST-9", kSomeSecond + 58, "[2026-03-02 18:06:01]"},
        {"a second back", "JST-9", kSomeSecond + 57, "[2026-03-02 18:06:00]"},
        {"no local time", "JST-9", std::numeric_limits<time_t>::max(), "Unknow time"},
        {"local time again", "UTC0", kSomeSecond, "[2026-03-02 09:05:03]"},
    };
    for (const Row& row : rows) {
        zone.set(row.zone);
        clock.set(row.second);
        EXPECT_EQ(stampNow(), row.stamp) << row.label;
    }
}

TEST(ConsoleStamp, EachThreadHasTheCurrentSecond) {
    FixedClock clock(kSomeSecond);
    TimeZone zone("UTC0");
    EXPECT_EQ(stampNow(), "[2026-03-02 09:05:03]");
    std::string other;
    std::thread([&] { other = stampNow(); }).join();
    EXPECT_EQ(other, "[2026-03-02 09:05:03]");
    clock.set(kSomeSecond + 2);
    std::thread([&] { other = stampNow(); }).join();
    EXPECT_EQ(other, "[2026-03-02 09:05:05]");
    EXPECT_EQ(stampNow(), "[2026-03-02 09:05:05]");
}

TEST_F(ConsoleBatchTest, EachLineOfABatchCarriesTheSecondItWasPrintedIn) {
    TimeZone zone("UTC0");
    // Lines across second boundaries within one batch, a second back too.
    const time_t seconds[] = {kSomeSecond, kSomeSecond, kSomeSecond + 1, kSomeSecond + 61, kSomeSecond};
    const auto lines = [&] {
        for (const time_t second : seconds) {
            clock.set(second);
            printfColorLine("At: ", "x");
            printfColorLine("Plain: ", COLOUR_NORMAL, "y", 0);
        }
    };
    std::string expected;
    for (const time_t second : seconds) {
        clock.set(second);
        expected += normalLineBytesFor("At: ", "x") + kBold + stampText() + kReset + kBold +
                    "Plain: " + kReset + kGreen + "y" + kReset + "\n";
    }
    const std::string gathered = batched(lines);
    EXPECT_EQ(gathered, expected);
    EXPECT_EQ(gathered, lineByLine(lines));
}

}  // namespace

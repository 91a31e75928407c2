// Console lines byte for byte, and their mirror into a real log file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console_expect.h"
#include "log.h"
#include "util_test_support.h"
#include "console.h"

using namespace korvidane_test;
using namespace util_test;

namespace {

struct ConsoleCase {
    const char* label;
    const char* prefix;
    std::function<void()> print;
    std::string expected;
};

void PrintTo(const ConsoleCase& row, std::ostream* out) { *out << row.label; }

class ConsoleTest : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleTest, PrintsTheLineByteForByte) {
    const ConsoleCase& row = GetParam();
    korvidane_test::ScopedPrefix prefix(row.prefix);
    // The rows print the diagnostics with their given line numbers.
    EXPECT_EQ(console(row.print, LineNumbers::Kept), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleTest,
    ::testing::Values(
        ConsoleCase{"NormalText", "Svc", [] { printfColorLine("Log state: ", "Enable"); },
                    normal("Svc", "Log state: ", "Enable")},
        ConsoleCase{"NormalNumber", "Svc", [] { printfColorLine("Count: ", -42); },
                    normal("Svc", "Count: ", "-42")},
        ConsoleCase{"WarningText", "Svc", [] { printfColorWarningLine("Cert: ", "Missing"); },
                    warning("Svc", "Cert: ", "Missing")},
        ConsoleCase{"WarningNumber", "Svc", [] { printfColorWarningLine("Port: ", 54417); },
                    warning("Svc", "Port: ", "54417")},
        ConsoleCase{"ErrorText", "Svc", [] { printfColorErrorLine("Load: ", "Fail"); },
                    error("Svc", "Load: ", "Fail")},
        ConsoleCase{"ErrorNumber", "Svc", [] { printfColorErrorLine("Code: ", 61902); },
                    error("Svc", "Code: ", "61902")},
        ConsoleCase{"NullValueIsEmpty", "Svc", [] { printfColorLine("Value: ", nullptr); },
                    normal("Svc", "Value: ", "")},
        ConsoleCase{"NullMessageIsEmpty", "Svc", [] { printfColorErrorLine(nullptr, "x"); },
                    error("Svc", "", "x")},
        ConsoleCase{"PercentSignsPrintedUnchanged", "Svc",
                    [] { printfColorWarningLine("100%s %d%%: ", "%n%s"); },
                    warning("Svc", "100%s %d%%: ", "%n%s")},
        ConsoleCase{"LongValueWrittenWhole", "Svc",
                    [] { printfColorLine("Cert: ", std::string(5000, 'c').c_str()); },
                    normal("Svc", "Cert: ", std::string(5000, 'c'))},
        ConsoleCase{"EmptyPrefixBeforeLogSetUp", "", [] { printfColorLine("Start: ", "Yes"); },
                    normal(kNoPrefix, "Start: ", "Yes")},
        ConsoleCase{"NormalStateOk", "Svc", [] { showNormalState("S: ", true, "Success", "Fail"); },
                    normal("Svc", "S: ", "Success")},
        ConsoleCase{"NormalStateFail", "Svc", [] { showNormalState("S: ", false, "Success", "Fail"); },
                    normal("Svc", "S: ", "Fail")},
        ConsoleCase{"ErrorStateOk", "Svc", [] { showErrorState("S: ", true, "Pass", "Fail"); },
                    normal("Svc", "S: ", "Pass")},
        ConsoleCase{"ErrorStateFail", "Svc", [] { showErrorState("S: ", false, "Pass", "Fail"); },
                    error("Svc", "S: ", "Fail")},
        ConsoleCase{"ErrorStateNumbersOk", "Svc", [] { showErrorState("S: ", true, 1, 2); },
                    normal("Svc", "S: ", "1")},
        ConsoleCase{"ErrorStateNumbersFail", "Svc", [] { showErrorState("S: ", false, 1, 2); },
                    error("Svc", "S: ", "2")},
        ConsoleCase{"WarningStateOk", "Svc", [] { showWarningState("S: ", true, "Exist", "Not Exist"); },
                    normal("Svc", "S: ", "Exist")},
        ConsoleCase{"WarningStateFail", "Svc", [] { showWarningState("S: ", false, "Exist", "Not Exist"); },
                    warning("Svc", "S: ", "Not Exist")},
        ConsoleCase{"WarningWhenConditionHolds", "Svc", [] { printfWarning("W: ", true, "odd"); },
                    warning("Svc", "W: ", "odd")},
        ConsoleCase{"NoWarningOtherwise", "Svc", [] { printfWarning("W: ", false, "odd"); }, ""},
        ConsoleCase{"ComponentResultHasNoPrefix", "Svc",
                    [] { printfColorLine(" Component result: ", COLOUR_COMPONENT, "{\"a\":1}"); },
                    line(" Component result: ", kGreen, "{\"a\":1}")},
        ConsoleCase{"UnprefixedRaisedFlagHasNoStamp", "Svc", [] { printfColorLine("m: ", "v", 1); },
                    kBold + "m: " + kReset + kGreen + "v" + kReset + "\n"},
        ConsoleCase{"UnprefixedWarningRaisedFlagHasNoStamp", "Svc",
                    [] { printfColorWarningLine("m: ", 3, 1); },
                    kBold + "m: " + kReset + kYellow + "3" + kReset + "\n"},
        ConsoleCase{"UnprefixedErrorNumber", "Svc", [] { printfColorErrorLine("m: ", 7, 0); },
                    line("m: ", kRed, "7")},
        ConsoleCase{"NullParameterIsAWarningValue", "Svc",
                    [] { reportNullParameter("kcstrInputFrom", "Message", 311); },
                    warning("Svc", "", "Parameter kcstrInputFrom is null at Message 311")},
        ConsoleCase{"AllocationFailureIsAPairOfErrorLines", "Svc",
                    [] { reportAllocationFailure("Json", 42); },
                    error("Svc", "Memory allocate fail at file: ", "Json") +
                        error("Svc", "Memory allocate fail at line: ", "42")}),
    labelName);

struct ColourCase {
    const char* label;
    int colour;
    std::string escape;
};

void PrintTo(const ColourCase& row, std::ostream* out) { *out << row.label; }

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTest, LineValueTakesTheEscapeOfItsCode) {
    const ColourCase& row = GetParam();
    EXPECT_EQ(console([&] { printfColorLine("m: ", row.colour, "v", 0); }), line("m: ", row.escape, "v"));
}

INSTANTIATE_TEST_SUITE_P(Codes, ColourTest,
                         ::testing::Values(ColourCase{"Red4", 4, kRed}, ColourCase{"Reset7", 7, kReset},
                                           ColourCase{"Green10", 10, kGreen}, ColourCase{"Red12", 12, kRed},
                                           ColourCase{"Yellow14", 14, kYellow},
                                           ColourCase{"Bold15", 15, kBold},
                                           ColourCase{"Green138", 138, kGreen},
                                           ColourCase{"UnknownIsReset", 99, kReset},
                                           ColourCase{"NegativeIsReset", -1, kReset}),
                         labelName);

struct PieceCase {
    const char* label;
    std::function<void()> print;
    std::string expected;
};

void PrintTo(const PieceCase& row, std::ostream* out) { *out << row.label; }

class PieceTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PieceTest, IsWrittenAsItsEscapesTextAndOnlyTheLineEndItAsksFor) {
    EXPECT_EQ(console(GetParam().print), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, PieceTest,
    ::testing::Values(PieceCase{"BoldBanner", [] { printfColor(15, "Banner"); }, kBold + "Banner" + kReset},
                      PieceCase{"UnknownCode", [] { printfColor(99, "x", 1); }, kReset + "x" + kReset},
                      PieceCase{"NullTextOnlyEscape", [] { printfColor(10, nullptr); }, kGreen},
                      PieceCase{"Number", [] { printfColor(12, 2147483647); }, kRed + "2147483647" + kReset},
                      PieceCase{"TextNotAFormat", [] { printfColor(15, "%s%n"); }, kBold + "%s%n" + kReset},
                      PieceCase{"BannerWithItsLineEnd", [] { printfColorPieceLine(15, "Banner"); },
                                kBold + "Banner" + kReset + "\n"}),
    labelName);

// Lines printed one after another within the same second: each shows the
// prefix as it is when that line is printed, and its own kind, whatever the
// line before it showed.
TEST(PrefixChanges, EachLineShowsThePrefixOfItsMoment) {
    using Expected = std::string (*)(const std::string&, const std::string&, const std::string&);
    struct Row {
        std::string prefix;
        void (*print)();
        Expected expected;
    };
    // Prefixes that differ only past the first eight bytes, end at a word's
    // edge or fill the whole prefix array.
    const std::string longest(sizeof PrefixName - 1, 'p');
    const auto normalLine = [] { printfColorLine("m: ", "v"); };
    const auto warningLine = [] { printfColorWarningLine("m: ", "v"); };
    const auto errorLine = [] { printfColorErrorLine("m: ", "v"); };
    const Row rows[] = {{"Svc", normalLine, normal},
                        {"Svc", warningLine, warning},
                        {"Svc", normalLine, normal},
                        {"Svc2", normalLine, normal},
                        {"Sv", normalLine, normal},
                        {"", errorLine, error},
                        {"Svd", errorLine, error},
                        {"Svc", errorLine, error},
                        {"Svc", normalLine, normal},
                        {"ServiceA1", normalLine, normal},
                        {"ServiceA2", normalLine, normal},
                        {"Service", normalLine, normal},
                        {"Services", normalLine, normal},
                        {longest, normalLine, normal},
                        {longest.substr(1) + "q", normalLine, normal},
                        {longest.substr(8), normalLine, normal}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        ScopedPrefix prefix(row.prefix);
        EXPECT_EQ(console(row.print), row.expected(row.prefix, "m: ", "v"));
    }
}

TEST(FormatLog, BuildsPrefixKindAndMessage) {
    struct Row {
        const char* label;
        const char* prefix;
        const char* kind;
        const char* message;
        const char* expected;
    } rows[] = {
        {"all three", "OSKENAKorvidane", "Normal", "Log state: ", "[OSKENAKorvidane][Normal] Log state: "},
        {"null kind", "P", nullptr, "m", "[P][Undefined] m"},
        {"null message", "P", "Error", nullptr, "[P][Error] "},
        {"empty prefix", "", "Warning", "w", "[][Warning] w"},
    };
    for (const Row& row : rows) {
        korvidane_test::ScopedPrefix prefix(row.prefix);
        char* text = formatLog(row.kind, row.message);
        ASSERT_NE(text, nullptr) << row.label;
        EXPECT_STREQ(text, row.expected) << row.label;
        free(text);
    }
}

// The writer configured from a real profile at the debug level, writing
// into a temporary folder; switched off again afterwards.
class MirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string profile =
            folder.write("mirror.ini", profileText("Mirror", folder.file("k.log"), "5"));
        ASSERT_EQ(qzlog_init("Mirror", profile.c_str()), 0);
    }
    void TearDown() override { qzlog_initialize(nullptr, 0); }
    std::vector<std::string> messages() const { return logMessages(folder.path(), "k_"); }

    korvidane_test::ScopedPrefix prefix{"Svc"};
    korvidane_test::TempDir folder;
};

TEST_F(MirrorTest, EveryLineIsMirroredOnceWithoutColoursOrStamp) {
    struct Row {
        const char* label;
        std::function<void()> print;
        std::vector<std::string> logged;
    } rows[] = {
        {"normal line",
         [] { printfColorLine("Log state: ", "Enable"); },
         {"[Svc][Normal] Log state: Enable"}},
        {"warning line once", [] { printfColorWarningLine("W: ", 5); }, {"[Svc][Warning] W: 5"}},
        {"null value", [] { printfColorErrorLine("E: ", nullptr); }, {"[Svc][Error] E: "}},
        {"percent signs", [] { printfColorLine("%s%d: ", "%x"); }, {"[Svc][Normal] %s%d: %x"}},
        {"locked component line",
         [] { printfColorLine(" Component result: ", 138, "r"); },
         {" Component result: r"}},
        {"banner piece", [] { printfColor(15, "Banner"); }, {"Banner"}},
        {"number piece", [] { printfColor(10, 12); }, {"12"}},
        {"banner with its line end", [] { printfColorPieceLine(15, "Banner"); }, {"Banner"}},
        {"piece with raised flag", [] { printfColor(15, "x", 1); }, {}},
        {"line with raised flag", [] { printfColorLine("m: ", "v", 1); }, {}},
    };
    for (const auto& row : rows) {
        const size_t before = messages().size();
        console(row.print);
        const std::vector<std::string> all = messages();
        const std::vector<std::string> added(all.begin() + before, all.end());
        EXPECT_EQ(added, row.logged) << row.label;
    }
}

TEST_F(MirrorTest, ALineIsMirroredExactlyWhileTheLogTakesDebugLines) {
    const std::string file = folder.file("k.log");
    // The writer switched within one batch: off, on at a level below
    // debug, on at debug.
    const auto lines = [&](bool switching) {
        const ConsoleBatch batch;
        printfColorLine("On: ", "1");
        if (switching) qzlog_initialize(nullptr, 0);
        printfColorLine("Off: ", "2");
        printfColor(15, "Off piece");
        printfColorLine("Off plain: ", "3", 0);
        if (switching) qzlog_initialize(file.c_str(), QZLOG_WARN);
        printfColorErrorLine("Warn level: ", "4");
        if (switching) qzlog_initialize(file.c_str(), QZLOG_DEBUG);
        printfColorWarningLine("On again: ", "5");
        printfColor(15, "On piece");
        printfColorLine("On plain: ", "6", 0);
    };
    const size_t before = messages().size();
    const std::string shown = console([&] { lines(true); });
    const std::vector<std::string> all = messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
              (std::vector<std::string>{"[Svc][Normal] On: 1", "[Svc][Warning] On again: 5", "On piece",
                                        "On plain: 6"}));
    qzlog_initialize(nullptr, 0);
    EXPECT_EQ(shown, console([&] { lines(false); })) << "the console does not depend on the log";
}

TEST(LockedLine, LinesFromManyThreadsStayWhole) {
    const char* const values[] = {"alpha", "beta", "gamma", "delta"};
    const std::string out = console([&] {
        std::vector<std::thread> threads;
        for (const char* value : values)
            threads.emplace_back([value] {
                for (int i = 0; i < 200; ++i) printfColorLine(" Component result: ", COLOUR_COMPONENT, value);
            });
        for (auto& thread : threads) thread.join();
    });
    std::map<std::string, int> counts;
    for (const std::string& text : korvidane_test::lines(out)) ++counts[text + "\n"];
    std::map<std::string, int> expected;
    for (const char* value : values) expected[line(" Component result: ", kGreen, value)] = 200;
    EXPECT_EQ(counts, expected);
}

// One way of printing a line with a given value, and the line it prints.
struct LineForm {
    const char* label;
    void (*print)(const char* value);
    std::string (*expected)(const std::string& value);
};

const LineForm kLineForms[] = {
    {"normal line", [](const char* v) { printfColorLine("N: ", v); },
     [](const std::string& v) { return normal("Svc", "N: ", v); }},
    {"warning line", [](const char* v) { printfColorWarningLine("W: ", v); },
     [](const std::string& v) { return warning("Svc", "W: ", v); }},
    {"error line", [](const char* v) { printfColorErrorLine("E: ", v); },
     [](const std::string& v) { return error("Svc", "E: ", v); }},
    {"error state", [](const char* v) { showErrorState("S: ", false, "Pass", v); },
     [](const std::string& v) { return error("Svc", "S: ", v); }},
    {"warning state", [](const char* v) { showWarningState("S: ", false, "Exist", v); },
     [](const std::string& v) { return warning("Svc", "S: ", v); }},
    {"unprefixed line", [](const char* v) { printfColorLine("U: ", v, 0); },
     [](const std::string& v) { return line("U: ", kGreen, v); }},
    {"component line", [](const char* v) { printfColorLine(" Component result: ", COLOUR_COMPONENT, v); },
     [](const std::string& v) { return line(" Component result: ", kGreen, v); }},
    {"piece and its line end",
     [](const char* v) {
         // A piece is written whole too; the caller's line end may follow
         // another thread's line, so the piece carries its own here.
         printfColor(COLOUR_BOLD, (std::string(v) + "\n").c_str(), 1);
     },
     [](const std::string& v) { return kBold + v + "\n" + kReset; }},
};

// Eight threads print 2,000 lines each, cycling through every line form with
// values that name the thread and the line: every captured line must be one
// of the printed lines, whole, and each exactly once.
TEST(ConsoleThreads, EveryLineFormStaysWhole) {
    korvidane_test::ScopedPrefix prefix("Svc");
    const int threadCount = 8;
    const int linesEach = 2000;
    const size_t formCount = sizeof kLineForms / sizeof kLineForms[0];
    const auto valueOf = [](int thread, int n) { return std::to_string(thread) + "-" + std::to_string(n); };
    const std::string out = console([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([t, &valueOf] {
                for (int n = 0; n < linesEach; ++n)
                    kLineForms[size_t(n) % formCount].print(valueOf(t, n).c_str());
            });
        for (auto& thread : threads) thread.join();
    });
    std::map<std::string, int> expected;
    for (int t = 0; t < threadCount; ++t)
        for (int n = 0; n < linesEach; ++n)
            ++expected[kLineForms[size_t(n) % formCount].expected(valueOf(t, n))];
    std::map<std::string, int> printed;
    // Lines are cut after each line end; the piece's reset, which comes
    // after the line end it carries, belongs to the line before.
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size() - 1;
        size_t stop = end + 1;
        if (out.compare(stop, kReset.size(), kReset) == 0) stop += kReset.size();
        ++printed[out.substr(start, stop - start)];
        start = stop;
    }
    EXPECT_EQ(printed, expected);
}

TEST(UnconfiguredLog, ConsoleUnchangedAndNoFileWritten) {
    korvidane_test::TempDir folder;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The off writer's default file name is relative: it would land here.
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    const std::string out = console([] { printfColorLine("Plain: ", "yes"); });
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(out, normal(kNoPrefix, "Plain: ", "yes"));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace

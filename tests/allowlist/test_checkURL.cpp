// Origin allow-list: which origins a list admits, the console lines of a
// match, the lifecycle of the verdict, and hostile inputs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "allowlist.h"
#include "console_expect.h"
#include "test_support.h"

using korvidane_test::consoleLine;
using korvidane_test::consoleLines;
using korvidane_test::Kind;
using korvidane_test::Line;
using korvidane_test::rendered;
using korvidane_test::StdoutCapture;

namespace {

class AllowList : public ::testing::Test {
protected:
    void SetUp() override { freeCheckURL(); }
    void TearDown() override { freeCheckURL(); }

    // The verdict of one set-match-read-clear round, as the value store runs it.
    static bool admits(const char* list, const char* origin) {
        StdoutCapture quiet;
        setUnlockURL(list);
        unlock(origin);
        bool verdict = isUrlUnlock();
        freeCheckURL();
        return verdict;
    }

    korvidane_test::ScopedPrefix prefix{"OSKENAKorvidane"};
};

struct AdmitCase {
    const char* label;
    const char* list;
    const char* origin;
    bool admitted;
};

const char* const kWorkedList = "  .a.b ;  c.d/  ";
const std::string kLongLabelOrigin = "http://" + std::string(64, 'a') + ".d";

const AdmitCase kAdmitCases[] = {
    {"worked example: host under the leading-dot entry", kWorkedList, "http://x.a.b", true},
    {"worked example: port is not part of the host", kWorkedList, "https://x.a.b:8443", true},
    {"worked example: leading dot needs a label before it", kWorkedList, "http://a.b", false},
    {"worked example: entry with trailing slash", kWorkedList, "http://c.d", true},
    {"worked example: upper-case host", kWorkedList, "http://C.D", true},
    {"worked example: whole host must match", kWorkedList, "http://c.d.e", false},
    {"worked example: origin with trailing slash", kWorkedList, "http://c.d/", true},
    {"star admits any well-formed origin", "*", "https://any.where.example:54417", true},
    {"star admits an IPv4 origin", "*", "http://127.0.0.1", true},
    {"star is only non-blank characters, so it spans dots", "*.example", "https://a.b.example", true},
    {"trailing dot stands for any rest", "a.", "http://a.x", true},
    {"trailing dot spans several labels", "a.", "http://a.x.y", true},
    {"trailing dot entry is anchored at the start", "a.", "http://b.a.x", false},
    {"dot is literal", "c.d", "http://cxd", false},
    {"blanks, tabs and empty pieces are skipped", ";;\t c.d \n;; ", "http://c.d", true},
    {"list of only separators and blanks admits nothing", " ; ;;\t; ", "http://c.d", false},
    {"empty list admits nothing", "", "http://c.d", false},
    {"null list admits nothing", nullptr, "http://c.d", false},
    {"later entries are alternatives too", "x.y;z.w;c.d", "http://c.d", true},
    {"exact IPv4 entry with port", "127.0.0.1", "https://127.0.0.1:54417", true},
    {"entry keeps regular-expression syntax", "(c|e).d", "http://e.d", true},
    {"counted repetition keeps its count", "a{2}", "http://aa", true},
    {"counted repetition refuses another count", "a{2}", "http://a", false},
    {"upper-case entry admits a lower-case host", "C.D", "http://c.d", true},
    {"upper-case scheme is not cut: host becomes the scheme word", "c.d", "HTTPS://c.d", false},
    {"upper-case scheme is admitted by an entry for the scheme word", "https", "HTTPS://c.d", true},
    {"upper-case scheme is admitted by a star", "*", "HTTP://c.d", true},
    {"slash after the port is not an origin", "*", "http://c.d:80/", false},
    {"path is not an origin", "*", "http://c.d/index.html", false},
    {"other scheme", "*", "ftp://c.d", false},
    {"missing colon", "*", "http//c.d", false},
    {"empty label", "*", "http://c..d", false},
    {"label starting with a hyphen", "*", "http://-c.d", false},
    {"label of 64 characters", "*", kLongLabelOrigin.c_str(), false},
    {"blank inside the origin", "*", "http://c .d", false},
    {"empty origin", "*", "", false},
    {"null origin", "*", nullptr, false},
    {"unbalanced parenthesis makes the expression invalid", "c.d;a(b", "http://c.d", false},
    {"unbalanced bracket makes the expression invalid", "[c.d", "http://c.d", false},
};

}  // namespace

TEST_F(AllowList, AdmitsExactlyTheListedOrigins) {
    for (const AdmitCase& row : kAdmitCases) {
        EXPECT_EQ(admits(row.list, row.origin), row.admitted) << row.label;
    }
}

TEST_F(AllowList, CheckDomainGivesTheSameVerdict) {
    for (const AdmitCase& row : kAdmitCases) {
        StdoutCapture quiet;
        setUnlockURL(row.list);
        EXPECT_EQ(checkDomain(row.origin), row.admitted) << row.label;
        freeCheckURL();
    }
}

namespace {

struct LinesCase {
    const char* label;
    const char* list;
    const char* origin;
    std::vector<Line> expected;
};

const Line kEnable = {Kind::Normal, "Enable url check list", ""};
const Line kNotUrl = {Kind::Warning, "[Warning] ", "Input domain is not url"};

Line listLine(const std::string& piece) { return {Kind::Normal, "Url check list: ", piece}; }

Line inputLine(const std::string& origin) { return {Kind::Normal, "Unlock original domain input: ", origin}; }

const std::string kOverlongOrigin = "http://" + std::string(KORVIDANE_ALLOWLIST_MAX_ORIGIN - 7 + 1, 'a');
const std::string kOverlongList(KORVIDANE_ALLOWLIST_MAX_LIST + 1, ';');

const LinesCase kLinesCases[] = {
    {"worked example",
     "  .a.b ;  c.d/  ",
     "http://x.a.b",
     {kEnable, listLine("*.a.b"), listLine("c.d/"), inputLine("http://x.a.b")}},
    {"trailing dot gets its star", "a.", "http://a.x", {kEnable, listLine("a.*"), inputLine("http://a.x")}},
    {"a lone dot gets both stars", ".", "http://a.x", {kEnable, listLine("*.*"), inputLine("http://a.x")}},
    {"refused host prints the same lines",
     "c.d",
     "http://e.f",
     {kEnable, listLine("c.d"), inputLine("http://e.f")}},
    {"blank-only list: announced, nothing listed, not matched", " ; ", "http://c.d", {kEnable}},
    {"empty list prints nothing", "", "http://c.d", {}},
    {"malformed origin", "c.d", "http://c.d:1/", {kEnable, listLine("c.d"), kNotUrl}},
    {"malformed origin with an empty list still warns", "", "ftp://c.d", {kNotUrl}},
    {"null origin", "c.d", nullptr, {kEnable, listLine("c.d"), kNotUrl}},
    {"origin one above the limit",
     "*",
     kOverlongOrigin.c_str(),
     {kEnable, listLine("*"), Line{Kind::Warning, "Input domain too long: ", "301"}}},
    {"list one above the limit",
     kOverlongList.c_str(),
     "http://c.d",
     {{Kind::Warning, "Url check list too long: ", "1025"}}},
};

}  // namespace

TEST_F(AllowList, PrintsTheLinesOfOneMatch) {
    for (const LinesCase& row : kLinesCases) {
        StdoutCapture capture;
        setUnlockURL(row.list);
        unlock(row.origin);
        freeCheckURL();
        EXPECT_EQ(consoleLines(capture.take()), rendered(row.expected)) << row.label;
    }
}

namespace {

// "((...(inner)...))" with depth groups.
std::string nestedGroups(size_t depth, const std::string& inner) {
    return std::string(depth, '(') + inner + std::string(depth, ')');
}

struct RefusedExpressionCase {
    const char* label;
    std::string list;
};

}  // namespace

// The value of the last line is the matching engine's own message.
TEST_F(AllowList, ExpressionsTheEngineRefusesAreCaughtAndWarned) {
    const RefusedExpressionCase rows[] = {
        {"unbalanced parenthesis", "a(b"},
        {"empty groups repeated 40000 times", "c.d|(?:){40000}"},
        {"back-reference, which the automaton cannot follow", "(c)\\1"},
        {"named back-reference", "(?<n>c)\\k<n>"},
        {"lookahead", "(?=c)c.d"},
        {"word boundary", "\\bc.d"},
        // A count that would wrap to 1 in 32 bits, and one past any integer.
        {"repetition count beyond the engine's limit", "c.d|a{4294967297}"},
        {"repetition count of thirty digits", "c.d|a{" + std::string(30, '9') + "}"},
        {"groups nested beyond the limit", "c.d|" + nestedGroups(500, "a")},
    };
    for (const RefusedExpressionCase& row : rows) {
        StdoutCapture capture;
        setUnlockURL(row.list.c_str());
        unlock("http://c.d");
        bool verdict = isUrlUnlock();
        freeCheckURL();
        std::vector<std::string> got = consoleLines(capture.take());

        EXPECT_FALSE(verdict) << row.label;
        ASSERT_EQ(got.size(), 4u) << row.label;
        EXPECT_EQ(got[2], rendered({inputLine("http://c.d")})[0]) << row.label;
        std::string head = consoleLine(Kind::Warning, "unlock exception: ", "");
        head.resize(head.size() - 4);
        EXPECT_EQ(got[3].compare(0, head.size(), head), 0) << row.label << ": " << got[3];
        EXPECT_GT(got[3].size(), head.size() + 4) << row.label << ": the message is missing";
    }
}

TEST_F(AllowList, VerdictNeverOutlivesItsList) {
    StdoutCapture quiet;
    setUnlockURL("c.d");
    unlock("http://c.d");
    ASSERT_TRUE(isUrlUnlock());

    setUnlockURL("e.f");
    EXPECT_FALSE(isUrlUnlock()) << "a new list starts refused";
    unlock("http://c.d");
    EXPECT_FALSE(isUrlUnlock());

    unlock("http://e.f");
    ASSERT_TRUE(isUrlUnlock());
    unlock("http://c.d");
    EXPECT_TRUE(isUrlUnlock()) << "a later refused match keeps an earlier admission";
    EXPECT_FALSE(checkDomain("http://c.d")) << "checkDomain starts from a cleared verdict";

    unlock("http://e.f");
    freeCheckURL();
    EXPECT_FALSE(isUrlUnlock());
    unlock("http://e.f");
    EXPECT_FALSE(isUrlUnlock()) << "a cleared list admits nothing";
}

namespace {

// "a.a.a...." of the given length (odd lengths end in a label).
std::string dottedHost(size_t length) {
    std::string host = "a";
    while (host.size() + 2 <= length) host += ".a";
    return host;
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

std::string starsThen(int stars, const std::string& last) { return repeated("*a", stars) + "*" + last; }

std::string manyEntries(size_t length, const std::string& last) {
    std::string list;
    for (int i = 0; list.size() + last.size() + 16 < length; ++i)
        list += "h" + std::to_string(i) + ".example;";
    return list + last;
}

// The list wraps each entry in one group of its own.
const std::string kDeepestEntry = nestedGroups(KORVIDANE_ALLOWLIST_MAX_NESTING, "c.d");

// "a;a;...;c": the most alternatives a list of that length compiles to.
std::string oneLetterEntries(size_t length) {
    std::string list;
    while (list.size() + 3 <= length) list += "a;";
    return list + "c";
}

struct HostileCase {
    const char* label;
    std::string list;
    std::string origin;
    bool admitted;
};

}  // namespace

// Each row would exhaust the stack or take exponential time in a naive
// backtracking matcher; here each must simply finish with its answer.
TEST_F(AllowList, HostileInputsFinishWithTheirAnswer) {
    const std::string longest = "http://" + dottedHost(KORVIDANE_ALLOWLIST_MAX_ORIGIN - 7);
    ASSERT_EQ(longest.size(), KORVIDANE_ALLOWLIST_MAX_ORIGIN);
    const HostileCase rows[] = {
        {"many wildcards against an almost matching host", starsThen(12, "b"), "http://" + dottedHost(249),
         false},
        {"many wildcards against a matching host", starsThen(12, "a"), "http://" + dottedHost(249), true},
        {"origin of the longest accepted length", "*", longest, true},
        {"origin far beyond the limit", "*", "http://" + dottedHost(100001), false},
        {"port of many digits far beyond the limit", "*", "http://c.d:" + std::string(100000, '1'), false},
        {"list of the longest accepted length, match at its end",
         manyEntries(KORVIDANE_ALLOWLIST_MAX_LIST, "c.d"), "http://c.d", true},
        {"list of the longest accepted length of only wildcards",
         std::string(KORVIDANE_ALLOWLIST_MAX_LIST, '*'), "http://c.d", true},
        {"list of the longest accepted length of one-letter entries",
         oneLetterEntries(KORVIDANE_ALLOWLIST_MAX_LIST), "http://c", true},
        {"list far beyond the limit", manyEntries(200000, "c.d"), "http://c.d", false},
        // Matchers that give up on complexity refuse these two.
        {"twenty wildcards before the last label, against a long label", repeated("*a", 20) + ".example",
         "https://" + std::string(60, 'a') + ".example", true},
        {"twenty wildcard entries against a long host of one letter", repeated("*a;", 20),
         "https://" + std::string(63, 'a'), true},
        // A count read in 32 bits would wrap to {1} and admit this origin.
        {"repetition count that wraps in 32 bits", "a{4294967297}", "https://a", false},
        {"groups nested as deep as an entry may", kDeepestEntry, "http://c.d", true},
        {"groups nested one deeper than an entry may", "(" + kDeepestEntry + ")", "http://c.d", false},
        {"groups nested 511 deep", nestedGroups(511, "a"), "http://a", false},
        {"entry far beyond the limit", std::string(200000, 'c'), "http://c", false},
    };
    for (const HostileCase& row : rows) {
        EXPECT_EQ(admits(row.list.c_str(), row.origin.c_str()), row.admitted) << row.label;
    }
}

namespace {

// Runs body on a thread of its own with a stack of the given size.
void runWithStack(size_t stackBytes, void (*body)()) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread;
    auto start = [](void* run) -> void* {
        reinterpret_cast<void (*)()>(run)();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, start, reinterpret_cast<void*>(body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

// Listener threads have small stacks on some platforms; compiling and
// matching the deepest lists must fit one, whatever the verdict.
TEST_F(AllowList, DeepListsFitASmallThreadStack) {
    runWithStack(128 * 1024, [] {
        StdoutCapture quiet;
        setUnlockURL(nestedGroups(511, "a").c_str());
        unlock("http://a");
        EXPECT_FALSE(isUrlUnlock());
        setUnlockURL(kDeepestEntry.c_str());
        unlock("http://c.d");
        EXPECT_TRUE(isUrlUnlock());
        freeCheckURL();
    });
}

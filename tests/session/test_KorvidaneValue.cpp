// Shared value store against a controlled clock: write results, reads and
// their console lines, sliding expiry, the 16-entry limit with its reclaim
// rule, encryption in memory and values that cannot be decrypted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console_expect.h"
#include "crypto.h"
#include "value_store.h"
#include "test_support.h"
#include "result_codes.h"
#include "util_test_hooks.h"
#include "session_test_hooks.h"

using korvidane_test::consoleLines;
using korvidane_test::Kind;
using korvidane_test::Line;
using korvidane_test::lines;
using korvidane_test::memoryFail;
using korvidane_test::nullParameter;
using korvidane_test::rendered;
using korvidane_test::StdoutCapture;
using korvidane_test::tail;
using korvidane_test::take;

namespace {

// Puts a store of named, encrypted texts through writes, reads, resets and shutdown, and compares
// the results, the console lines and the entries themselves with what is expected. Time comes from
// fakeNow, which the fixture hands to the store through fakeClock, so a test moves it by
// assignment instead of waiting. Time-outs are given in minutes but the clock and the expiry count
// seconds: a write with 5 at kStart expires at kStart + 300. The table tests run their rows
// against one store, so each row begins with KorvidaneValue_init.
constexpr int64_t kStart = 1700000000;
int64_t fakeNow = kStart;

// Keeps the contract of time(): the same value is returned and, if out is not null, also stored
// there, so the store may call it either way.
time_t fakeClock(time_t* out) {
    if (out != nullptr) *out = static_cast<time_t>(fakeNow);
    return static_cast<time_t>(fakeNow);
}

const char* const kList = "c.d";
const char* const kReader = "https://c.d";

class ValueStore : public ::testing::Test {
protected:
    // As a member it is constructed before SetUp and destroyed after TearDown, so it also spans
    // the store's start and shutdown.
    const korvidane_test::ScopedPrefix prefix{"OSKENAKorvidane"};

    void SetUp() override {
        // fakeNow outlives a single test, so a time moved by the test before has to be put back
        // before the store starts.
        fakeNow = kStart;
        KorvidaneValue_setClock(fakeClock);
        KorvidaneValue_init();
    }
    void TearDown() override {
        // The store is shut down while fakeClock is still installed; only then is the clock taken
        // away.
        KorvidaneValue_final();
        KorvidaneValue_setClock(nullptr);
    }

    // Writes with the console captured and dropped, for tests that care about the result alone.
    // Tests that check a write's lines call KorvidaneValue_set_value directly.
    static int32_t write(const char* channel, int32_t timeout, const char* value = "v",
                         const char* list = kList) {
        StdoutCapture quiet;
        return KorvidaneValue_set_value(channel, list, timeout, value);
    }

    // The text a read gives ("<null>" for null), with the read's lines.
    static std::string read(const char* channel, const char* origin,
                            std::vector<std::string>* shownLines = nullptr) {
        StdoutCapture capture;
        std::string result = take(KorvidaneValue_get_value(channel, origin));
        std::string output = capture.take();
        // The caller's vector is replaced, not appended to, so one vector can serve several reads
        // in a row.
        if (shownLines != nullptr) *shownLines = consoleLines(output);
        return result;
    }

    // One name for each entry in index order, with a free entry's null channel turned into an
    // empty text. A whole store can thus be compared in one step, positions included.
    static std::vector<std::string> channels() {
        std::vector<std::string> names;
        for (int i = 0; i < KORVIDANE_VALUE_ENTRIES; ++i) {
            const char* name = KorvidaneValue_entry(i)->channel;
            names.push_back(name != nullptr ? name : "");
        }
        return names;
    }
};

Line normal(const std::string& message, const std::string& value) { return {Kind::Normal, message, value}; }

Line warning(const std::string& message, const std::string& value) { return {Kind::Warning, message, value}; }

// Shows a time as the console does, cut to 32 bits. Times near kStart fit and stay as they are;
// 2147483648 + 110 would come out as -2147483538.
std::string number(int64_t seconds) { return std::to_string(static_cast<int32_t>(seconds)); }

// The allow-list's lines for kList and an origin that reaches the match.
std::vector<Line> matched(const std::string& origin) {
    return {normal("Enable url check list", ""), normal("Url check list: ", kList),
            normal("Unlock original domain input: ", origin)};
}

// Takes first by value, so the lines are appended to a copy and lists such as the result of
// matched can be chained inside a table.
std::vector<Line> operator+(std::vector<Line> first, const std::vector<Line>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Copied into kReadCases during start-up. Initialisation within one source file runs from top to
// bottom, so this has to stay above that table.
const Line kDecrypted = normal("AES: ", "Remove prefix");

// The lines of an admitted read at kStart + after that finds the value
// alive and moves its expiry to kStart + until.
std::vector<Line> servedAndExtended(const std::string& origin, int64_t after, int64_t until) {
    // until is after plus the time-out in seconds: with a time-out of 5 minutes and a read at 299,
    // the new expiry is 299 + 300 = 599 after kStart.
    return matched(origin) +
           std::vector<Line>{normal("KorvidaneValue current_time: ", number(kStart + after)),
                             normal("KorvidaneValue update expired_time: ", number(kStart + until)),
                             kDecrypted};
}

}  // namespace

namespace {

// One write into an empty store. A null nullArgument stands for a silent console, which covers
// successful writes as well as a refused time-out.
struct WriteCase {
    const char* label;
    const char* channel;
    const char* list;
    int32_t timeout;
    const char* value;
    int32_t result;
    const char* nullArgument;  // the argument the warning names, or null for no line
};

// Rows with several bad arguments fix the order of the checks: channel, list, time-out, value.
// With a null list and a time-out of -1 the warning names domain_list; with a time-out of -1 and a
// null value nothing is printed, because the time-out is refused first.
const WriteCase kWriteCases[] = {
    {"complete write", "news", kList, 5, "hello", KORVIDANE_RESULT_OK, nullptr},
    {"empty value and list are values too", "news", "", 0, "", KORVIDANE_RESULT_OK, nullptr},
    {"largest time-out", "news", kList, KORVIDANE_VALUE_MAX_TIMEOUT, "v", KORVIDANE_RESULT_OK, nullptr},
    {"null channel", nullptr, kList, 5, "v", KORVIDANE_RESULT_BAD_PARAMETER, "channel"},
    {"null list", "news", nullptr, 5, "v", KORVIDANE_RESULT_BAD_PARAMETER, "domain_list"},
    {"null value", "news", kList, 5, nullptr, KORVIDANE_RESULT_BAD_PARAMETER, "value"},
    {"channel is checked first", nullptr, nullptr, -1, nullptr, KORVIDANE_RESULT_BAD_PARAMETER, "channel"},
    {"list is checked before the time-out", "news", nullptr, -1, nullptr, KORVIDANE_RESULT_BAD_PARAMETER,
     "domain_list"},
    {"negative time-out, silently", "news", kList, -1, "v", KORVIDANE_RESULT_BAD_PARAMETER, nullptr},
    {"time-out is checked before the value", "news", kList, -1, nullptr, KORVIDANE_RESULT_BAD_PARAMETER,
     nullptr},
    {"time-out whose seconds overflow 32 bits", "news", kList, KORVIDANE_VALUE_MAX_TIMEOUT + 1, "v",
     KORVIDANE_RESULT_BAD_PARAMETER, nullptr},
    {"largest 32-bit time-out", "news", kList, INT32_MAX, "v", KORVIDANE_RESULT_BAD_PARAMETER, nullptr},
    {"smallest 32-bit time-out", "news", kList, INT32_MIN, "v", KORVIDANE_RESULT_BAD_PARAMETER, nullptr},
};

}  // namespace

TEST_F(ValueStore, WriteResultsAndLines) {
    for (const WriteCase& row : kWriteCases) {
        // Empties the store, so that a name found in entry 0 below can only come from this row's
        // write.
        KorvidaneValue_init();
        StdoutCapture capture;
        int32_t result = KorvidaneValue_set_value(row.channel, row.list, row.timeout, row.value);
        std::vector<std::string> got = consoleLines(capture.take());

        EXPECT_EQ(result, row.result) << row.label;
        const std::vector<std::string> expected =
            row.nullArgument == nullptr ? std::vector<std::string>{}
                                        : lines(nullParameter(row.nullArgument, "KorvidaneValue"));
        EXPECT_EQ(got, expected) << row.label;
        bool stored = row.result == KORVIDANE_RESULT_OK;
        // A refused write must leave entry 0 free, and an accepted one must take entry 0 and no
        // second entry.
        EXPECT_EQ(channels()[0], stored ? row.channel : "") << row.label;
        EXPECT_EQ(channels()[1], "") << row.label;
    }
}

TEST_F(ValueStore, StoredBytesAreCiphertext) {
    const char* secret = "a page's secret text, long enough to span blocks";
    ASSERT_EQ(write("news", 0, secret), KORVIDANE_RESULT_OK);
    const KorvidaneValueEntry* entry = KorvidaneValue_entry(0);
    ASSERT_NE(entry->encryptedValue, nullptr);
    size_t n = std::strlen(secret);
    // The text has 48 bytes. Padding adds at least one byte, so it grows to 4 blocks, and one
    // further block is stored with it: 16 * (48 / 16 + 2) = 80. The 5 bytes of "hello" take 32 by
    // the same rule.
    EXPECT_EQ(entry->encryptedLength, 16 * (n / 16 + 2));
    // Built with an explicit length because ciphertext may contain zero bytes, at which a plain C
    // string would end and hide the rest from the search.
    std::string stored(reinterpret_cast<const char*>(entry->encryptedValue), entry->encryptedLength);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(read("news", kReader), secret);
}

namespace {

// One write to "news" at kStart followed by one read. The lines are those of the read alone, since
// the write's are dropped.
struct ReadCase {
    const char* label;
    int32_t timeout;  // of the write at kStart
    int64_t after;    // seconds from the write to the read
    const char* channel;
    const char* origin;
    std::string text;
    std::vector<Line> lines;
    // An absolute clock time such as kStart + 599, unlike after, which counts from the write.
    int64_t expiryAfter;  // the entry's expiry after the read (0: never)
};

// The expiry second itself still counts as alive: with a time-out of 5 the read at 300 is served
// and moves the expiry to 600, while the read at 301 gets an empty text and leaves it at 300.
// Refused reads and unknown channels leave the expiry alone too.
const ReadCase kReadCases[] = {
    {"without time-out: never expires", 0, 10LL * 366 * 86400, "news", kReader, "hello",
     matched(kReader) + std::vector<Line>{normal("KorvidaneValue: ", "No expired time"), kDecrypted}, 0},
    {"one second before expiry: served and extended", 5, 299, "news", kReader, "hello",
     servedAndExtended(kReader, 299, 299 + 300), kStart + 299 + 300},
    {"at the expiry second: still served", 5, 300, "news", kReader, "hello",
     servedAndExtended(kReader, 300, 600), kStart + 600},
    {"one second after expiry: empty, entry kept as it was", 5, 301, "news", kReader, "",
     matched(kReader) + std::vector<Line>{normal("KorvidaneValue current_time: ", number(kStart + 301)),
                                          warning("KorvidaneValue: ", "Timeout"),
                                          warning("KorvidaneValue expired_time: ", number(kStart + 300))},
     kStart + 300},
    {"channel in other letter case", 5, 10, "NeWs", kReader, "hello", servedAndExtended(kReader, 10, 310),
     kStart + 310},
    {"origin with port and upper-case host", 0, 1, "news", "https://C.D:54417", "hello",
     matched("https://C.D:54417") +
         std::vector<Line>{normal("KorvidaneValue: ", "No expired time"), kDecrypted},
     0},
    {"origin not on the list: empty, expiry untouched", 5, 10, "news", "https://e.f", "",
     matched("https://e.f") + std::vector<Line>{warning("KorvidaneValue url check fail", "https://e.f")},
     kStart + 300},
    {"malformed origin: empty", 5, 10, "news", "c.d", "",
     std::vector<Line>{normal("Enable url check list", ""), normal("Url check list: ", kList),
                       warning("[Warning] ", "Input domain is not url"),
                       warning("KorvidaneValue url check fail", "c.d")},
     kStart + 300},
    {"unknown channel: empty",
     5,
     10,
     "weather",
     kReader,
     "",
     {warning("KorvidaneValue no current channel", "weather")},
     kStart + 300},
};

}  // namespace

TEST_F(ValueStore, ReadTextsLinesAndExpiry) {
    for (const ReadCase& row : kReadCases) {
        KorvidaneValue_init();
        // The clock goes back before the write, because the expiry is reckoned from the time of
        // writing and the previous row left fakeNow at its read.
        fakeNow = kStart;
        ASSERT_EQ(write("news", row.timeout, "hello"), KORVIDANE_RESULT_OK) << row.label;
        fakeNow = kStart + row.after;
        std::vector<std::string> got;
        EXPECT_EQ(read(row.channel, row.origin, &got), row.text) << row.label;
        EXPECT_EQ(got, rendered(row.lines)) << row.label;
        EXPECT_EQ(KorvidaneValue_entry(0)->expireTime, row.expiryAfter) << row.label;
        EXPECT_EQ(channels()[0], "news") << row.label;
    }
}

// The console carries times as 32-bit numbers; the store keeps them whole.
TEST_F(ValueStore, TimesPast2038AreShownAs32BitNumbers) {
    // Starts 100 seconds past the largest range of a signed 32-bit time. The write expires at
    // +160, and the read at +110 moves that to +170, shown as -2147483478 but kept whole in
    // expireTime.
    fakeNow = 2147483648LL + 100;
    ASSERT_EQ(write("news", 1, "hello"), KORVIDANE_RESULT_OK);
    fakeNow += 10;
    std::vector<std::string> got;
    EXPECT_EQ(read("news", kReader, &got), "hello");
    EXPECT_EQ(got, rendered(matched(kReader) +
                            std::vector<Line>{normal("KorvidaneValue current_time: ", "-2147483538"),
                                              normal("KorvidaneValue update expired_time: ", "-2147483478"),
                                              kDecrypted}));
    EXPECT_EQ(KorvidaneValue_entry(0)->expireTime, 2147483648LL + 170);

    // Now at +171, one second past the expiry. If the store compared the shortened numbers with
    // the full clock, this step or the read before it would go wrong.
    fakeNow += 61;
    EXPECT_EQ(read("news", kReader, &got), "");
    EXPECT_EQ(got, rendered(matched(kReader) +
                            std::vector<Line>{normal("KorvidaneValue current_time: ", "-2147483477"),
                                              warning("KorvidaneValue: ", "Timeout"),
                                              warning("KorvidaneValue expired_time: ", "-2147483478")}));
}

// The text is empty, not null, and the warning names the argument at fault: "channel" for the
// first, "domain" for the origin.
TEST_F(ValueStore, NullReadArgumentsGiveAnEmptyText) {
    ASSERT_EQ(write("news", 0, "hello"), KORVIDANE_RESULT_OK);
    std::vector<std::string> got;
    EXPECT_EQ(read(nullptr, kReader, &got), "");
    EXPECT_EQ(got, lines(nullParameter("channel", "KorvidaneValue")));
    EXPECT_EQ(read("news", nullptr, &got), "");
    EXPECT_EQ(got, lines(nullParameter("domain", "KorvidaneValue")));
}

TEST_F(ValueStore, OnlyAdmittedReadsExtendTheLife) {
    ASSERT_EQ(write("news", 1, "hello"), KORVIDANE_RESULT_OK);
    struct Step {
        int64_t at;
        const char* origin;
        const char* text;
    };
    // The steps share one entry and build on each other, so their order matters. Each served read
    // sets the expiry to 60 seconds after itself: 59 gives 119, then 118 gives 178, which is why
    // 179 is too late.
    const Step steps[] = {
        {59, kReader, "hello"},    // now lives until 119
        {118, kReader, "hello"},   // would have expired at 60 without the first read
        {170, "https://e.f", ""},  // refused: no extension past 178
        {179, kReader, ""},        // expired
        {240, kReader, ""},        // stays expired; reads never revive it
    };
    for (const Step& step : steps) {
        fakeNow = kStart + step.at;
        EXPECT_EQ(read("news", step.origin), step.text) << "read at +" << step.at;
    }
}

TEST_F(ValueStore, RewriteReplacesValueListAndTimeOutButKeepsTheName) {
    ASSERT_EQ(write("News", 1, "first", "e.f"), KORVIDANE_RESULT_OK);
    fakeNow = kStart + 100;  // the first value has expired
    ASSERT_EQ(write("NEWS", 0, "second", kList), KORVIDANE_RESULT_OK);
    // Channels match whatever their letter case, so "NEWS" lands in the same entry, yet the
    // spelling of the first write stays.
    EXPECT_EQ(channels()[0], "News");
    EXPECT_EQ(channels()[1], "");
    EXPECT_EQ(KorvidaneValue_entry(0)->expireTime, 0);
    EXPECT_EQ(read("news", kReader), "second");
    // Admitted by the first write's list but not by the second's, so the lists are replaced and
    // not merged.
    EXPECT_EQ(read("news", "https://e.f"), "");
}

namespace {

// A store filled with 16 writes at kStart, then one more write after a delay. The expected names
// are listed by index, so they also show which entry was taken.
struct CapacityCase {
    const char* label;
    std::vector<int32_t> timeouts;  // of the 16 writes at kStart, channels "c0" to "c15"
    int64_t after;                  // seconds before the next write
    const char* channel;            // of the next write
    int32_t result;
    std::vector<const char*> expected;  // channels afterwards, "" for free
};

std::vector<int32_t> all(int32_t timeout) { return std::vector<int32_t>(KORVIDANE_VALUE_ENTRIES, timeout); }

// Gives the listed indexes another time-out: allBut(5, {9}, 0) is 0 at index 9 and 5 at the other
// fifteen.
std::vector<int32_t> allBut(int32_t timeout, std::vector<int> indexes, int32_t other) {
    std::vector<int32_t> timeouts = all(timeout);
    for (int i : indexes) timeouts[i] = other;
    return timeouts;
}

// Needs one name for each entry, as the filling loops index it up to KORVIDANE_VALUE_ENTRIES. It
// must also stay above kCapacityCases, which copies it during start-up.
const std::vector<const char*> kFull = {"c0", "c1", "c2",  "c3",  "c4",  "c5",  "c6",  "c7",
                                        "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15"};

// Works on a copy, so kFull itself is unchanged: with(kFull, {{9, "extra"}}) differs from it at
// index 9 alone.
std::vector<const char*> with(std::vector<const char*> names,
                              std::vector<std::pair<int, const char*>> changes) {
    for (const auto& change : changes) names[change.first] = change.second;
    return names;
}

// When a new channel finds no free entry, expired and timeless entries are all emptied and the
// highest of them is taken. With 2, 6 and 11 timeless, 2 and 6 end up free and 11 holds "extra".
// In the last row the time-outs ended at 300 and entry 4 has none, so at 301 the whole store is
// emptied and entry 15 is taken.
const CapacityCase kCapacityCases[] = {
    {"all unexpired: a new channel is refused", all(5), 299, "extra", KORVIDANE_RESULT_VALUE_FULL, kFull},
    {"all unexpired: an existing channel is still written", all(5), 299, "C7", KORVIDANE_RESULT_OK, kFull},
    {"expiring this very second is not yet reclaimable", all(1), 60, "extra", KORVIDANE_RESULT_VALUE_FULL,
     kFull},
    {"a value without time-out is reclaimed", allBut(5, {9}, 0), 1, "extra", KORVIDANE_RESULT_OK,
     with(kFull, {{9, "extra"}})},
    {"all reclaimable are emptied, the last one is taken", allBut(5, {2, 6, 11}, 0), 1, "extra",
     KORVIDANE_RESULT_OK, with(kFull, {{2, ""}, {6, ""}, {11, "extra"}})},
    {"expired and timeless entries alike", allBut(5, {4}, 0), 301, "extra", KORVIDANE_RESULT_OK,
     with(std::vector<const char*>(KORVIDANE_VALUE_ENTRIES, ""), {{15, "extra"}})},
};

}  // namespace

TEST_F(ValueStore, SixteenEntriesAndTheReclaimRule) {
    for (const CapacityCase& row : kCapacityCases) {
        KorvidaneValue_init();
        fakeNow = kStart;
        for (int i = 0; i < KORVIDANE_VALUE_ENTRIES; ++i) {
            ASSERT_EQ(write(kFull[i], row.timeouts[i]), KORVIDANE_RESULT_OK) << row.label;
        }
        fakeNow = kStart + row.after;
        StdoutCapture capture;
        int32_t result = KorvidaneValue_set_value(row.channel, kList, 5, "new");
        std::vector<std::string> got = consoleLines(capture.take());

        EXPECT_EQ(result, row.result) << row.label;
        std::vector<Line> expectedLines;
        // Only the refusal prints a line; reclaiming other channels' entries happens without one.
        if (row.result == KORVIDANE_RESULT_VALUE_FULL)
            expectedLines.push_back(warning("KorvidaneValue: ", "Full"));
        EXPECT_EQ(got, rendered(expectedLines)) << row.label;
        EXPECT_EQ(channels(), std::vector<std::string>(row.expected.begin(), row.expected.end()))
            << row.label;
        if (row.result == KORVIDANE_RESULT_OK) {
            // Reads by the spelling just written: "C7" must find the entry still named "c7" and
            // give the new text.
            EXPECT_EQ(read(row.channel, kReader), "new") << row.label;
        }
    }
}

TEST_F(ValueStore, FreedEntriesAreTakenInIndexOrder) {
    for (int i = 0; i < KORVIDANE_VALUE_ENTRIES; ++i) ASSERT_EQ(write(kFull[i], 1), KORVIDANE_RESULT_OK);
    fakeNow = kStart + 61;
    ASSERT_EQ(write("late", 1), KORVIDANE_RESULT_OK);  // empties all, takes entry 15
    // Entries 0 to 14 are free by now, so nothing has to be reclaimed and the lowest index is
    // taken, in contrast to the write before.
    ASSERT_EQ(write("later", 1), KORVIDANE_RESULT_OK);
    EXPECT_EQ(channels()[15], "late");
    EXPECT_EQ(channels()[0], "later");
}

namespace {

// Ways to make a stored value impossible to decrypt by altering the entry directly. Lengths 15 and
// 17 are not whole 16-byte blocks, and both stay within the 32 bytes stored for "hello".
struct DamageCase {
    const char* label;
    uint64_t length;  // stored length after the damage
    bool dropBytes;   // no stored bytes at all
};

const DamageCase kDamageCases[] = {
    {"one byte past a block", 17, false},
    {"short of a block", 15, false},
    {"no bytes counted", 0, false},
    {"no bytes stored", 0, true},
};

}  // namespace

TEST_F(ValueStore, UndecryptableValueGivesNull) {
    for (const DamageCase& row : kDamageCases) {
        KorvidaneValue_init();
        ASSERT_EQ(write("news", 0, "hello"), KORVIDANE_RESULT_OK) << row.label;
        KorvidaneValueEntry* entry = KorvidaneValue_entry(0);
        if (row.dropBytes) {
            free(entry->encryptedValue);
            // Cleared along with the free, so that neither the read nor the next reset meets a
            // pointer to released memory.
            entry->encryptedValue = nullptr;
        }
        entry->encryptedLength = row.length;

        std::vector<std::string> got;
        // Null sets a failed decryption apart from a refused, expired or unknown channel, for
        // which a read gives an empty text.
        EXPECT_EQ(read("news", kReader, &got), "<null>") << row.label;
        // Stops the test before tail asks for two lines that are not there. Only the last two are
        // compared, because the allow-list's lines come first.
        ASSERT_GE(got.size(), 2u) << row.label;
        EXPECT_EQ(tail(got, 2), lines(memoryFail("KorvidaneValue"))) << row.label;
    }
}

TEST_F(ValueStore, EveryStartDrawsANewKeyAndForgetsTheValues) {
    ASSERT_EQ(write("news", 0, "hello"), KORVIDANE_RESULT_OK);
    const KorvidaneValueEntry* entry = KorvidaneValue_entry(0);
    // Copied out before the restart, which resets the entry. The entry pointer itself is used
    // again afterwards and then shows the new write's bytes.
    std::string before(reinterpret_cast<const char*>(entry->encryptedValue), entry->encryptedLength);

    KorvidaneValue_init();
    EXPECT_EQ(channels(), std::vector<std::string>(KORVIDANE_VALUE_ENTRIES, ""));
    EXPECT_EQ(read("news", kReader), "");

    ASSERT_EQ(write("news", 0, "hello"), KORVIDANE_RESULT_OK);
    std::string after(reinterpret_cast<const char*>(entry->encryptedValue), entry->encryptedLength);
    // Same channel, same text and same entry, yet the stored bytes must differ after a restart.
    EXPECT_NE(before, after);
}

TEST_F(ValueStore, ShutdownEmptiesTheStoreAndWipesTheKey) {
    ASSERT_EQ(write("news", 0, "hello"), KORVIDANE_RESULT_OK);
    // TearDown calls this again at the end of the test, so shutting down an already empty store
    // has to work.
    KorvidaneValue_final();
    EXPECT_EQ(channels(), std::vector<std::string>(KORVIDANE_VALUE_ENTRIES, ""));

    // The wiped key is known to everyone (all zeros): a value written now
    // is refused instead of being encrypted under it.
    StdoutCapture capture;
    EXPECT_EQ(KorvidaneValue_set_value("news", kList, 0, "hello"), KORVIDANE_RESULT_ENCRYPT_FAIL);
    EXPECT_EQ(consoleLines(capture.take()), rendered({{Kind::Warning, "KorvidaneValue: ", "Encrypt Error"}}));
    EXPECT_EQ(KorvidaneValue_entry(0)->encryptedValue, nullptr);
}

TEST_F(ValueStore, WithoutRandomKeyBytesEveryWriteIsRefused) {
    // Puts the random device path back in its destructor, which runs when the test body ends,
    // before TearDown, so later tests get their key bytes again.
    struct MissingRandomDevice {
        MissingRandomDevice() { setRandomDevicePath("/nonexistent/korvidane-random"); }
        ~MissingRandomDevice() { setRandomDevicePath(nullptr); }
    } missing;
    // SetUp has already started the store successfully. This second start must report failure, and
    // the refused write below shows that the earlier key is not used in its place.
    EXPECT_FALSE(KorvidaneValue_init());
    StdoutCapture capture;
    EXPECT_EQ(KorvidaneValue_set_value("news", kList, 0, "hello"), KORVIDANE_RESULT_ENCRYPT_FAIL);
    EXPECT_EQ(consoleLines(capture.take()), rendered({{Kind::Warning, "KorvidaneValue: ", "Encrypt Error"}}));
    // The refused write must not leave its channel name behind in an entry either.
    EXPECT_EQ(channels(), std::vector<std::string>(KORVIDANE_VALUE_ENTRIES, ""));
}

TEST_F(ValueStore, ResettingOneEntryLeavesTheOthers) {
    ASSERT_EQ(write("a", 5), KORVIDANE_RESULT_OK);
    ASSERT_EQ(write("b", 5), KORVIDANE_RESULT_OK);
    KorvidaneValue_init(0);
    // Indexes just outside the range change nothing: -1 does not mean the whole store, as a call
    // without an argument does, and "b" is still in entry 1 below.
    KorvidaneValue_init(-1);
    KorvidaneValue_init(KORVIDANE_VALUE_ENTRIES);
    const KorvidaneValueEntry* first = KorvidaneValue_entry(0);
    EXPECT_EQ(first->channel, nullptr);
    EXPECT_EQ(first->domainList, nullptr);
    EXPECT_EQ(first->encryptedValue, nullptr);
    EXPECT_EQ(first->encryptedLength, 0u);
    EXPECT_EQ(first->expireTime, 0);
    EXPECT_EQ(first->timeoutMinutes, 0);
    EXPECT_EQ(channels()[1], "b");
    // The lookup has the same limits as the reset but answers with null, so a loop has to stop at
    // KORVIDANE_VALUE_ENTRIES - 1.
    EXPECT_EQ(KorvidaneValue_entry(-1), nullptr);
    EXPECT_EQ(KorvidaneValue_entry(KORVIDANE_VALUE_ENTRIES), nullptr);
}

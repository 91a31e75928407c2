// The session table: identifiers, slot assignment, eviction of the session
// created first and the order queue.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "util_test_hooks.h"

using namespace korvidane_test;

namespace {

using SessionTable = SessionFixture;

// The tests fill, empty and overfill the table through the dispatcher, then read the global
// SessionList, the order queue and the console text to see which slot was taken or given up.
// Sessions take slots from 0 upwards and a freed slot is used again, so slot order and age can
// differ; the queue's stamps decide who leaves a full table. A call under an identifier the table
// does not hold answers 61001.
TEST_F(SessionTable, ThirtyThirdSessionEvictsTheFirstCreatedEvenIfJustUsed) {
    std::vector<std::string> ids;
    for (int i = 0; i < KORVIDANE_SESSION_SLOTS; ++i) ids.push_back(openSession());
    EXPECT_EQ(call(ids[0], "ReadCard").result().has_value(), true);

    const Reply newest =
        process(R"({"FunctionName": "KorvidaneEcho", "LibDir": "WEBATM", "ComName": "CardReader",)"
                R"( "minServerVersion": "1.3.23.1214"})");
    EXPECT_EQ(newest.result(), "0");
    const std::vector<std::string> eviction = {
        consoleLine(Kind::Warning, "Korvidane slot is full, release the oldest one", ""),
        consoleLine(Kind::Normal, "Release session index: ", "0"),
        consoleLine(Kind::Normal, "Release Session id: ", ids[0]),
    };
    const std::vector<std::string> from = linesFrom(newest.lines, "Korvidane slot is full");
    // begin() + 3 below is valid only with at least three lines, so shorter output has to end the
    // test here.
    ASSERT_GE(from.size(), eviction.size());
    EXPECT_EQ(std::vector<std::string>(from.begin(), from.begin() + 3), eviction);
    // The newcomer sits in the slot just given up; ids[0] is refused although it was used last,
    // while ids[1] still reads its card.
    EXPECT_EQ(std::string(SessionList[0].sessionId), newest["SessionID"]);
    EXPECT_EQ(call(ids[0], "ReadCard").result(), "61001");
    EXPECT_EQ(call(ids[1], "ReadCard").result(),
              R"({"Bank": "822", "Account": "00012345678901", "Holder": "TEST CARD"})");
    EXPECT_EQ(liveSessions(), KORVIDANE_SESSION_SLOTS);
    EXPECT_EQ(copies().size(), size_t(KORVIDANE_SESSION_SLOTS));
}

// Closing ids[0] and opening again puts the youngest session in slot 0. Eviction by lowest index
// would release reopened; eviction by age has to pick slot 1, which holds ids[1].
TEST_F(SessionTable, FullTableEvictsTheOldestWhereverItsSlotIs) {
    std::vector<std::string> ids;
    for (int i = 0; i < KORVIDANE_SESSION_SLOTS; ++i) ids.push_back(openSession());
    // Slot 0 now holds the newest session, slot 1 the oldest.
    EXPECT_FALSE(call(ids[0], "KorvidaneClose").has("result"));
    const std::string reopened = openSession();
    ASSERT_EQ(std::string(SessionList[0].sessionId), reopened);

    const Reply newest =
        process(R"({"FunctionName": "KorvidaneEcho", "LibDir": "WEBATM", "ComName": "CardReader",)"
                R"( "minServerVersion": "1.3.23.1214"})");
    EXPECT_EQ(newest.result(), "0");
    const std::vector<std::string> from = linesFrom(newest.lines, "Korvidane slot is full");
    ASSERT_GE(from.size(), 3u);
    EXPECT_EQ(from[1], consoleLine(Kind::Normal, "Release session index: ", "1"));
    EXPECT_EQ(from[2], consoleLine(Kind::Normal, "Release Session id: ", ids[1]));
    EXPECT_EQ(std::string(SessionList[1].sessionId), newest["SessionID"]);
    EXPECT_EQ(std::string(SessionList[0].sessionId), reopened);
    EXPECT_EQ(call(ids[1], "ReadCard").result(), "61001");
    EXPECT_EQ(liveSessions(), KORVIDANE_SESSION_SLOTS);
}

// Closing first frees slot 0 for third while second stays in slot 1. If slot 0 kept its old stamp
// it would still count as the oldest, so getQueue() returning 1 shows that reuse stamps it anew.
TEST_F(SessionTable, ReleasedSlotIsTakenAgainAndQueuedAsNewest) {
    const std::string first = openSession();
    const std::string second = openSession();
    call(first, "KorvidaneClose");
    const std::string third = openSession();
    EXPECT_EQ(std::string(SessionList[0].sessionId), third);
    // The newest stamp: the session in slot 1 is now the oldest.
    EXPECT_EQ(KorvidaneQueue_getQueue(), 1);
    EXPECT_EQ(std::string(SessionList[1].sessionId), second);
}

TEST_F(SessionTable, SessionIdsAreComparedByteForByte) {
    std::string id = openSession();
    // The _SID ending alone makes the lowered text differ, even if the random part holds no
    // capitals. Without the cast, std::tolower would be undefined for negative characters.
    for (char& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const Reply reply = call(id, "ReadCard");
    EXPECT_EQ(reply.result(), "61001");
    EXPECT_EQ(reply.members.size(), 1u);
    EXPECT_EQ(liveSessions(), 1);
}

// A random device that gives the same bytes on every read.
struct FixedRandomDevice {
    explicit FixedRandomDevice(const std::string& path) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is set.
        std::ofstream(path) << "ABCDEFGH";
        setRandomDevicePath(path.c_str());
    }
    ~FixedRandomDevice() { setRandomDevicePath(nullptr); }
};

// The second session draws the same identifier on each try and meets the first session in slot 0.
// After 64 collisions the generator gives up: 1 opening line, 64 collision lines and 1 error line,
// 66 in all. The reply is still made, but without members.
TEST_F(SessionTable, RepeatingIdentifiersStopAfter64Collisions) {
    FixedRandomDevice fixed(root.file("random"));
    const std::string id = openSession();
    const Reply reply =
        process(R"({"FunctionName": "KorvidaneEcho", "LibDir": "WEBATM", "ComName": "CardReader"})");
    EXPECT_TRUE(reply.made);
    EXPECT_TRUE(reply.members.empty());
    std::vector<std::string> expected = {consoleLine(Kind::Normal, "Generate new session id", "")};
    for (int i = 0; i < 64; ++i)
        expected.push_back(consoleLine(Kind::Normal, "Session id collision index: ", "0"));
    expected.push_back(consoleLine(Kind::Error, "Session id generate: ", "Fail"));
    EXPECT_EQ(linesFrom(reply.lines, "Generate new session id"), expected);
    EXPECT_EQ(liveSessions(), 1);
    EXPECT_EQ(std::string(SessionList[0].sessionId), id);
}

TEST_F(SessionTable, WithoutRandomDeviceTheFirstIdentifierIsAllZeros) {
    setRandomDevicePath(root.file("missing").c_str());
    const std::string id = openSession();
    setRandomDevicePath(nullptr);
    EXPECT_EQ(id, "00000000_SID");
}

TEST_F(SessionTable, StartWithoutAFolderSetsNothingUp) {
    const std::string otherCopies = root.file("other");
    const std::string otherAdapters = root.file("adapters");
    std::string out = console([&] { KorvidaneSession_Init(nullptr, otherAdapters.c_str()); });
    EXPECT_EQ(lines(out).back(), lines(nullParameter("inputCopyPath", "KorvidaneSession")).back());
    out = console([&] { KorvidaneSession_Init(otherCopies.c_str(), nullptr); });
    EXPECT_EQ(lines(out).back(), lines(nullParameter("inputExecutePath", "KorvidaneSession")).back());
    EXPECT_FALSE(std::filesystem::exists(otherCopies));
    // The fixture's folders stay in force: a refused start does not replace one path and keep the
    // other.
    EXPECT_EQ(std::string(CopyPath), copyFolder);
    EXPECT_EQ(std::string(ExecutePath), executeFolder);
}

TEST(OrderQueue, StampsGrowAcrossResetsAndOnlyValidSlotsAreQueued) {
    // There is no fixture here and the queue is shared state, so the test empties it first; -1
    // means that no slot is queued.
    KorvidaneQueue_initQueue();
    EXPECT_EQ(KorvidaneQueue_getQueue(), -1);
    EXPECT_FALSE(KorvidaneQueue_setQueue(-1));
    // Valid slots end at KORVIDANE_SESSION_SLOTS - 1, so this is the first index too high.
    EXPECT_FALSE(KorvidaneQueue_setQueue(KORVIDANE_SESSION_SLOTS));
    EXPECT_EQ(KorvidaneQueue_getQueue(), -1);
    // 7 goes in before 3, so the oldest slot is not the lowest index.
    ASSERT_TRUE(KorvidaneQueue_setQueue(7));
    ASSERT_TRUE(KorvidaneQueue_setQueue(3));
    EXPECT_EQ(KorvidaneQueue_getQueue(), 7);
    ASSERT_TRUE(KorvidaneQueue_setQueue(7));  // stamped again: now the newest
    EXPECT_EQ(KorvidaneQueue_getQueue(), 3);
    KorvidaneQueue_removeQueue(3);
    EXPECT_EQ(KorvidaneQueue_getQueue(), 7);
    KorvidaneQueue_initQueue();
    EXPECT_EQ(KorvidaneQueue_getQueue(), -1);
}

}  // namespace

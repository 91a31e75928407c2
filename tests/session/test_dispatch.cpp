// The dispatcher against the real demo adapters: a new session by an echo,
// page calls through both entry points, release and shutdown.
#include <regex>

#include "session_fixture.h"

using namespace korvidane_test;

namespace {

using Dispatch = SessionFixture;

TEST_F(Dispatch, EchoCreatesSessionWithVersionsAndWorkingCopy) {
    const Reply reply =
        process(R"({"FunctionName": "KorvidaneEcho", "LibDir": "WEBATM", "ComName": "CardReader",)"
                R"( "minServerVersion": "1.3.23.1214"})");
    const std::string id = reply["SessionID"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-Z]{8}_SID"))) << id;
    EXPECT_EQ(reply["ServerVersion"], "1.3.23.1214");
    EXPECT_EQ(reply["LibVersion"], "2.1.0.7");
    EXPECT_FALSE(reply.has("InstallerVersion"));
    EXPECT_EQ(reply.result(), "0");
    EXPECT_EQ(copies(), std::vector<std::string>{"CardReader-" + id + ".dylib"});
    // The list fixes the order of the steps as well as their text: the pair is checked against the
    // path table before a file is copied, the copy is loaded before its entry points are looked
    // up, and the unlock comes before the version is read. A line added, dropped or moved in the
    // dispatcher has to be changed here too. The init time differs from run to run and is
    // therefore taken from the session itself.
    const std::vector<Line> expected = {
        {Kind::Normal, "Generate new session id", ""},
        {Kind::Normal, "Session id: ", id},
        {Kind::Normal, "Adapter folder: ", "WEBATM"},
        {Kind::Normal, "Adapter name: ", "CardReader"},
        {Kind::Normal, "Path id check location mode: ", "Active"},
        {Kind::Normal, "Path table compare: ", "Success"},
        {Kind::Normal, "Lib: ", "WEBATM"},
        {Kind::Normal, "Component: ", "CardReader"},
        {Kind::Normal, "Session index: ", "0"},
        {Kind::Normal, "Init time: ", std::to_string(static_cast<int>(SessionList[0].initTime))},
        {Kind::Normal, "Original adapter: ", installed("WEBATM", "CardReader")},
        {Kind::Normal, "Copy adapter: ", copyFolder + "/CardReader-" + id + ".dylib"},
        {Kind::Normal, "Copy adapter state: ", "Success"},
        {Kind::Normal, "Copied adapter: ", "Active"},
        {Kind::Normal, "Json string callMethod: ", "Active"},
        {Kind::Normal, "Json map callMethod: ", "Active"},
        {Kind::Normal, "Json map init: ", "Active"},
        {Kind::Normal, "Unlock: ", "Success"},
        {Kind::Normal, "Extract component version: ", "Success"},
        {Kind::Warning, "Mini server version: ", "1.3.23.1214"},
        {Kind::Warning, "Real server version: ", "1.3.23.1214"},
        {Kind::Normal, "Verify server version: ", "Pass"},
        {Kind::Warning, "Mini adapter version: ", "0.0.0.0"},
        {Kind::Warning, "Real adapter version: ", "2.1.0.7"},
        {Kind::Normal, "Verify adapter version: ", "Pass"},
    };
    EXPECT_EQ(linesFrom(reply.lines, "Generate new session id"), rendered(expected));
}

// The reply is read unit by unit here because a std::map, as used for the members elsewhere, would
// sort them anew and hide their order. The order ignores letter case: "result" stands before
// "ServerVersion", while a plain byte comparison would put the capital S first.
TEST_F(Dispatch, EchoOnALiveSessionAnswersItsMembersInKeyOrder) {
    const std::string id = openSession();
    KorvidaneJsonMap* request =
        getKorvidaneJsonMap((R"({"SessionId": ")" + id + R"(", "FunctionName": "Echo"})").c_str());
    ASSERT_NE(request, nullptr);
    KorvidaneJsonMap* reply = nullptr;
    {
        const StdoutCapture capture;
        reply = KorvidaneSession_Process(0, request, kLocalOrigin);
    }
    // The request is released before the reply is read, so the reply must not point into it.
    // Releasing it ahead of the assertion also frees it when no reply was made.
    KorvidaneJsonFinal(request);
    ASSERT_NE(reply, nullptr);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"LibVersion", "2.1.0.7"}, {"result", "0"}, {"ServerVersion", "1.3.23.1214"}};
    std::vector<std::pair<std::string, std::string>> units;
    // A unit may have a null value, and building a std::string from null is undefined, so such a
    // unit is given a visible mark instead.
    for (uint64_t i = 0; i < reply->count; ++i)
        units.emplace_back(reply->units[i].key, reply->units[i].value ? reply->units[i].value : "<none>");
    EXPECT_EQ(units, expected);
    // The lookups search the units in that order.
    for (const auto& [key, value] : expected) {
        const OwnedText found(getKorvidaneJsonCharType(reply, key.c_str()));
        EXPECT_STREQ(found.get(), value.c_str()) << key;
    }
    KorvidaneJsonFinal(reply);
}

// A close answers with a reply that exists but has no members, not even "result". It also deletes
// the working copy, and from then on the identifier is answered with 61001 like one that names no
// session.
TEST_F(Dispatch, PageCallsReachTheSessionsAdapterUntilItIsClosed) {
    const std::string id = openSession();
    const Reply readers = call(id, "ListReaders");
    EXPECT_EQ(readers.result(), "Korvidane Virtual Reader 1\nKorvidane Virtual Reader 2");
    EXPECT_EQ(readers.members.size(), 1u);
    const Reply closed = call(id, "KorvidaneClose");
    EXPECT_TRUE(closed.made);
    EXPECT_TRUE(closed.members.empty());
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(call(id, "ListReaders").result(), "61001");
}

// The first request is a page call and not an echo, so one reply has to carry both the members of
// the new session and the adapter's answer. An empty Text is signed like any other, with length 0,
// and not treated as missing.
TEST_F(Dispatch, TextEntryPointAnswersPageCalls) {
    const Reply created = process(R"({"FunctionName": "Sign", "Text": "hello", "LibDir": "TOOLKIT",)"
                                  R"( "ComName": "SignPad", "minServerVersion": "1.3.23.1214"})");
    EXPECT_EQ(created.result(), "Signer=SignPad;Length=5;Digest=a430d84680aabd0b");
    EXPECT_EQ(created["LibVersion"], "1.0.2.0");
    EXPECT_EQ(call(created["SessionID"], "Sign", R"(, "Text": "")").result(),
              "Signer=SignPad;Length=0;Digest=cbf29ce484222325");
}

TEST_F(Dispatch, ShutdownReleasesEverySessionAndEmptiesTheCopyFolder) {
    openSession();
    openSession("TOOLKIT", "SignPad");
    EXPECT_EQ(copies().size(), 2u);
    // The shutdown is called directly and not through the request helper, so the test has to catch
    // its console lines itself.
    StdoutCapture capture;
    KorvidaneSession_Final();
    capture.take();
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_TRUE(copies().empty());
}

}  // namespace

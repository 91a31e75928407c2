// Session release by the page's release functions in both modes, and the
// release of every session at shutdown, oldest first.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session_fixture.h"

using namespace korvidane_test;

namespace {

// Checks how sessions end: through the page's release functions, through KorvidaneSession_Final
// and through KorvidaneSession_ReleaseRemaining. Each test opens its sessions with the fixture,
// triggers the release and then compares the printed lines with the expected ones, mostly together
// with the number of live sessions and of adapter copies on disk. The parameterized part crosses
// the release functions with the session's mode. Some tests also read or change SessionList
// directly, relying on the first session of a test sitting in slot 0.
struct ReleaseCase {
    const char* label;
    const char* functionName;
    const char* mode;  // "KorvidaneMode" of the echo that created the session
    bool released;
    Line shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the label of a failing row instead
// of a dump of its bytes.
void PrintTo(const ReleaseCase& row, std::ostream* out) { *out << row.label; }

// WithParamInterface is added by itself because SessionFixture already brings in ::testing::Test;
// TestWithParam would bring in a second one.
class PageRelease : public SessionFixture, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(PageRelease, ReleasesUnlessBrowserModeKeepsTheSession) {
    const ReleaseCase& row = GetParam();
    // The mode is fixed when the session is created: the release call below does not repeat it, so
    // the dispatcher has to remember it for the session.
    const std::string id =
        openSession("WEBATM", "CardReader", std::string(R"(, "KorvidaneMode": ")") + row.mode + "\"");
    const Reply reply = call(id, row.functionName);
    ASSERT_TRUE(reply.made);
    // A release reply carries no members, not even when browser mode has kept the session; the
    // console line is what tells the two apart.
    EXPECT_TRUE(reply.members.empty());
    const std::vector<std::string> shown = rendered({row.shown});
    // linesFrom starts with the matching line itself, so index 1 is the line right after it, the
    // first one the release prints.
    EXPECT_EQ(linesFrom(reply.lines, "Find the loaded adapter").at(1), shown[0]);
    EXPECT_EQ(liveSessions(), row.released ? 0 : 1);
    EXPECT_EQ(copies().size(), row.released ? 0u : 1u);
    // Uses the session once more as a probe: a released id must answer 61001, and a kept one must
    // answer something else.
    EXPECT_EQ(call(id, "ListReaders").result() == "61001", row.released);
}

// The "0" is the slot index, since the session under test is the only one open.
const Line kReleased = {Kind::Normal, "Release session index: ", "0"};
const Line kKept = {Kind::Normal, "[Browser mode] Skip release process", ""};
const Line kForced = {Kind::Normal, "Force release: ", "Active"};

// A forced release overrides browser mode, while the other two functions respect it. The function
// name matches in any letter case, and only mode "1" keeps a session: "2" behaves like "0".
INSTANTIATE_TEST_SUITE_P(
    Releases, PageRelease,
    ::testing::Values(ReleaseCase{"CloseInNormalMode", "KorvidaneClose", "0", true, kReleased},
                      ReleaseCase{"ReleaseInNormalMode", "KorvidaneRelease", "0", true, kReleased},
                      ReleaseCase{"ForceReleaseInNormalMode", "KorvidaneForceRelease", "0", true, kForced},
                      ReleaseCase{"CloseInBrowserMode", "KorvidaneClose", "1", false, kKept},
                      ReleaseCase{"ReleaseInBrowserMode", "KorvidaneRelease", "1", false, kKept},
                      ReleaseCase{"ForceReleaseInBrowserMode", "KorvidaneForceRelease", "1", true, kForced},
                      ReleaseCase{"NameInAnyLetterCase", "korvidaneCLOSE", "0", true, kReleased},
                      ReleaseCase{"ModeOtherThanOneIsNormal", "KorvidaneClose", "2", true, kReleased}),
    labelName);

using Release = SessionFixture;

TEST_F(Release, ReleaseLinesInOrder) {
    const std::string id = openSession();
    const Reply reply = call(id, "KorvidaneClose");
    // The unload comes before the deletion of the copy, each with its own state line.
    const std::vector<Line> expected = {
        {Kind::Normal, "Release session index: ", "0"},
        {Kind::Normal, "Release Session id: ", id},
        {Kind::Normal, "Release AdapterName: ", "CardReader"},
        {Kind::Normal, "Release Adapter Version: ", "2.1.0.7"},
        {Kind::Normal, "Release Installer Version: ", ""},
        {Kind::Normal, "Release adapter state: ", "Success"},
        {Kind::Normal, "Delete adapter state: ", "Success"},
    };
    // Compares everything from the first release line to the end of the reply, so an extra,
    // missing or swapped line fails the test.
    EXPECT_EQ(linesFrom(reply.lines, "Release session index: "), rendered(expected));
}

TEST_F(Release, ShutdownReleasesInOrderOfCreationWhateverTheSlots) {
    const std::string a = openSession();
    const std::string b = openSession("TOOLKIT", "SignPad");
    call(a, "KorvidaneClose");  // frees slot 0
    // Takes the freed slot 0, so a walk over the slots would release c before the older b. This is
    // what makes creation order and slot order differ.
    const std::string c = openSession("TOOLKIT", "CardReader");
    const std::string d = openSession();
    // Slots: 0 = c, 1 = b, 2 = d; created b, c, d.
    StdoutCapture capture;
    KorvidaneSession_Final();
    std::vector<std::string> order;
    const std::vector<std::string> all = consoleLines(capture.take());
    EXPECT_EQ(all.at(0), consoleLine(Kind::Normal, "[KorvidaneFinal] ", "Start release all adapters"));
    for (const std::string& line : all) {
        // Picks out just the lines that name one of the three ids. The ids differ, so a line
        // matches at most one of them, and order ends up as the sequence of releases.
        for (const std::string& id : {b, c, d}) {
            if (line == consoleLine(Kind::Normal, "Release Session id: ", id)) order.push_back(id);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{b, c, d}));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_TRUE(copies().empty());
}

TEST_F(Release, SecondShutdownFindsNothingToRelease) {
    openSession();
    {
        // The inner block ends this capture before the next one starts, so only the output of the
        // second shutdown is compared.
        StdoutCapture quiet;
        KorvidaneSession_Final();
    }
    StdoutCapture capture;
    KorvidaneSession_Final();
    // The start line is printed even when no session is left; nothing may follow it.
    EXPECT_EQ(consoleLines(capture.take()),
              rendered({{Kind::Normal, "[KorvidaneFinal] ", "Start release all adapters"}}));
}

TEST_F(Release, SessionsMadeAfterShutdownAreReleasedWithoutTheShutdownLine) {
    {
        StdoutCapture quiet;
        KorvidaneSession_Final();
    }
    // A shutdown does not close the table for good: a session can still be opened afterwards, and
    // it takes slot 0 again.
    openSession();
    StdoutCapture capture;
    KorvidaneSession_ReleaseRemaining();
    const std::vector<std::string> all = consoleLines(capture.take());
    ASSERT_FALSE(all.empty());
    // The first line is already that of a release, which shows that this path leaves out the
    // "[KorvidaneFinal] " announcement.
    EXPECT_EQ(all.at(0), consoleLine(Kind::Normal, "Release session index: ", "0"));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_TRUE(copies().empty());
}

TEST_F(Release, NothingLeftToReleasePrintsNothing) {
    StdoutCapture capture;
    KorvidaneSession_ReleaseRemaining();
    EXPECT_TRUE(capture.take().empty());
}

// Whether the process maps a file of that path (one deleted since still
// shows, marked " (deleted)").
bool mapped(const std::string& path) {
    // The blank before the path anchors its start, so a longer path that merely ends in the same
    // text does not match. The end is left open, which lets the mark of a deleted file through.
    for (const std::string& line : lines(readAll("/proc/self/maps")))
        if (line.find(" " + path) != std::string::npos) return true;
    return false;
}

TEST_F(Release, UnloadsTheSessionsCopy) {
    install("TOOLKIT", "SignPad", testAdapter("both"));
    const std::string id = openSession("TOOLKIT", "SignPad");
    // Copied into a string of its own, because the path is still needed after the release has
    // freed the slot.
    const std::string copy = SessionList[0].libraryPath;
    // The session id in the file name gives each session its own file. The loader would return the
    // same library again for a file that is already open.
    ASSERT_EQ(copy, copyFolder + "/SignPad-" + id + ".dylib");
    EXPECT_TRUE(mapped(copy));
    call(id, "KorvidaneClose");
    EXPECT_FALSE(mapped(copy));
    EXPECT_FALSE(mapped(installed("TOOLKIT", "SignPad")));
}

// Failures of the unload and of the deletion are shown, and the slot is
// freed all the same.
TEST_F(Release, UnloadAndDeleteFailuresAreShownAndTheSlotIsFreed) {
    const std::string id = openSession();
    // Deletes the copy behind the dispatcher's back, so that its own deletion fails later. The
    // library stays mapped, as removing a file does not unload it.
    std::filesystem::remove(SessionList[0].libraryPath);
    // A handle the loader no longer counts as open: libc stays loaded for
    // the program, so closing it twice fails without unmapping anything.
    void* loaded = SessionList[0].libraryHandle;
    void* closedHandle = dlopen("libc.so.6", RTLD_NOW);
    ASSERT_NE(closedHandle, nullptr);
    ASSERT_EQ(dlclose(closedHandle), 0);
    ASSERT_NE(dlclose(closedHandle), 0);
    // Read straight after the failed dlclose, before another loader call can replace the message.
    // The release is expected to meet the same failure and print this text.
    const std::string loaderText = dlerror();
    SessionList[0].libraryHandle = closedHandle;
    const Reply reply = call(id, "KorvidaneClose");
    // The slot no longer refers to the real library, so the release could not close it and the
    // test does so itself.
    dlclose(loaded);
    const std::vector<std::string> from = linesFrom(reply.lines, "Release adapter state: ");
    // Must stop the test when there are no lines, as back() on an empty vector is undefined.
    ASSERT_GE(from.size(), 1u);
    EXPECT_EQ(from.back(), consoleLine(Kind::Warning, "Delete adapter state: ", "Fail"));
    EXPECT_NE(
        std::find(from.begin(), from.end(), consoleLine(Kind::Warning, "Release adapter state: ", "Fail")),
        from.end());
    EXPECT_NE(std::find(reply.lines.begin(), reply.lines.end(),
                        consoleLine(Kind::Warning, "Free library error code: ", loaderText)),
              reply.lines.end());
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_EQ(KorvidaneQueue_getQueue(), -1);
}

TEST_F(Release, TextOnlyAdapterHearsItsReleaseThroughTheTextEntryPoint) {
    install("TOOLKIT", "SignPad", testAdapter("text"));
    const std::string log = root.file("received");
    // Set before the session is opened, so the log also holds what the adapter receives during
    // opening.
    setenv("KORVIDANE_TEST_ADAPTER_LOG", log.c_str(), 1);
    const std::string id = openSession("TOOLKIT", "SignPad");
    call(id, "KorvidaneClose");
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("KORVIDANE_TEST_ADAPTER_LOG");
    const std::vector<std::string> received = lines(readAll(log));
    // Two messages arrive before the release, which makes the release the third, at index 2.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(
        received[2],
        R"({"AdapterJsonKeyCheck": "true", "functionname": "Korvidane_Release", "KorvidaneFunctionIndex": "-3"})");
}

}  // namespace

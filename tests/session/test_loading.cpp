// Adapter loading: per-session working copies in the checked copy folder,
// the installed file when no copy can be used, letter case in adapter
// paths, what the text entry point receives, installer versions and how an
// adapter's answer is shown.
#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session_fixture.h"

using namespace korvidane_test;

namespace {

// Console output is kept split at line ends, so an answer of several lines is spread over several
// entries. Joining them again allows a comparison across those entries.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The wanted line is rendered first and compared whole, so the same text shown under another kind
// does not count as found.
bool contains(const std::vector<std::string>& lines, const Line& wanted) {
    const std::string line = rendered({wanted})[0];
    for (const std::string& shown : lines) {
        if (shown == line) return true;
    }
    return false;
}

using Loading = SessionFixture;

// The adapter counts its calls in its own memory. Loading one file twice in a process gives the
// same instance again, so separate counters need separate files: a reaches 2 while b still starts
// at 1.
TEST_F(Loading, TwoSessionsOfOneAdapterHoldSeparateInstances) {
    install("TOOLKIT", "SignPad", testAdapter("both"));
    const std::string a = openSession("TOOLKIT", "SignPad");
    const std::string b = openSession("TOOLKIT", "SignPad");
    EXPECT_EQ(call(a, "Count").result(), "calls=1");
    EXPECT_EQ(call(a, "Count").result(), "calls=2");
    EXPECT_EQ(call(b, "Count").result(), "calls=1");
    EXPECT_EQ(copies().size(), 2u);
}

// How the copy folder is spoilt after start-up.
enum class Spoilt { OpenToOthers, LinkToAnotherFolder, Removed };

// The last field drives every expectation that differs between the rows: whether the counters are
// separate, which warnings are shown, how many copies exist and whether closing skips the
// deletion.
struct CopyFolderCase {
    const char* label;
    Spoilt spoilt;
    bool copiesUsed;
};

void PrintTo(const CopyFolderCase& row, std::ostream* out) { *out << row.label; }

class CopyFolder : public SessionFixture, public ::testing::WithParamInterface<CopyFolderCase> {};

// The folder is spoilt after the fixture's start-up, so the test passes only if the dispatcher
// checks it again when it is about to make a copy.
TEST_P(CopyFolder, OnlyAPrivateFolderTakesCopies) {
    const CopyFolderCase& row = GetParam();
    install("TOOLKIT", "SignPad", testAdapter("both"));
    const std::string elsewhere = root.file("elsewhere");
    std::filesystem::create_directory(elsewhere);
    // This removes only an empty folder, which holds here because no session has been opened yet.
    // For the third row nothing is put in its place.
    std::filesystem::remove(copyFolder);
    if (row.spoilt == Spoilt::OpenToOthers) {
        std::filesystem::create_directory(copyFolder);
        // The mode given when a folder is created is cut down by the umask, so the open
        // permissions have to be set in a separate step.
        chmod(copyFolder.c_str(), 0777);
    }
    if (row.spoilt == Spoilt::LinkToAnotherFolder)
        std::filesystem::create_directory_symlink(elsewhere, copyFolder);

    // Count is sent as the very first request, so it both makes the session and raises the
    // adapter's counter to 1. With copies, b then counts from 1 in its own instance; on the shared
    // installed file its first call is already the second and gives "calls=2".
    const Reply first = process(R"({"FunctionName": "Count", "LibDir": "TOOLKIT", "ComName": "SignPad",)"
                                R"( "minServerVersion": "1.3.23.1214"})");
    const std::string b = openSession("TOOLKIT", "SignPad");
    EXPECT_EQ(first.result(), "calls=1");
    // Sessions on the installed file share its one instance.
    EXPECT_EQ(call(b, "Count").result(), row.copiesUsed ? "calls=1" : "calls=2");
    EXPECT_EQ(contains(first.lines, {Kind::Warning, "Copy folder is not private: ", copyFolder}),
              !row.copiesUsed);
    EXPECT_EQ(contains(first.lines, {Kind::Normal, "Origin adapter: ", "Active"}), !row.copiesUsed);
    EXPECT_EQ(copies().size(), row.copiesUsed ? 2u : 0u);

    // The installed file belongs to no single session, so closing one that runs on it must skip
    // the deletion. With a copy in use the line must not say "Skip".
    const Reply closed = call(b, "KorvidaneClose");
    EXPECT_EQ(contains(closed.lines, {Kind::Normal, "Delete adapter state: ", "Skip"}), !row.copiesUsed);
    EXPECT_TRUE(std::filesystem::exists(installed("TOOLKIT", "SignPad")));
    // For the link row this shows that nothing was written through the link; in the other rows the
    // folder is simply never touched.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::error_code error;
    // Removing a link this way takes away the link and not the folder behind it. The overload with
    // an error code does not throw, so a failed clean-up does not fail the test.
    std::filesystem::remove_all(copyFolder, error);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CopyFolder,
    ::testing::Values(CopyFolderCase{"OpenToOthersIsNotUsed", Spoilt::OpenToOthers, false},
                      CopyFolderCase{"LinkIsNotFollowed", Spoilt::LinkToAnotherFolder, false},
                      CopyFolderCase{"RemovedFolderIsMadeAgain", Spoilt::Removed, true}),
    labelName);

// The target name of the copy is shown before the folder is checked, so the log names a copy that
// is never made. The session keeps the installed path as its library path, and closing it must not
// delete that file.
TEST_F(Loading, FailedCopyLinesThenTheInstalledFile) {
    chmod(copyFolder.c_str(), 0777);
    const Reply reply = process(R"({"FunctionName": "Echo", "LibDir": "WEBATM", "ComName": "CardReader",)"
                                R"( "minServerVersion": "1.3.23.1214"})");
    const std::vector<Line> expected = {
        {Kind::Normal, "Original adapter: ", installed("WEBATM", "CardReader")},
        {Kind::Normal, "Copy adapter: ", copyFolder + "/CardReader-" + reply["SessionID"] + ".dylib"},
        {Kind::Warning, "Copy folder is not private: ", copyFolder},
        {Kind::Warning, "Copy adapter state: ", "Fail"},
        {Kind::Normal, "Origin adapter: ", "Active"},
        {Kind::Normal, "Json string callMethod: ", "Active"},
    };
    const std::vector<std::string> from = linesFrom(reply.lines, "Original adapter: ");
    // The check on the size has to end the test here, since the next step takes iterators up to
    // the length of the expected list and would run past the end of a shorter log.
    ASSERT_GE(from.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(from.begin(), from.begin() + long(expected.size())),
              rendered(expected));
    EXPECT_EQ(std::string(SessionList[0].libraryPath), installed("WEBATM", "CardReader"));
}

// The copy lies in another folder than the helper library its RUNPATH
// ($ORIGIN) names: the copy does not load, is deleted at once, and the
// installed file serves the session and stays when it ends.
TEST_F(Loading, CopyThatDoesNotLoadIsDeletedAndTheInstalledFileServes) {
    install("TOOLKIT", "SignPad", testAdapter("needs_helper"));
    // The helper is placed beside the installed adapter only. The same file therefore loads from
    // there and fails from the copy folder.
    std::filesystem::copy_file(std::string(TEST_ADAPTER_FOLDER) + "/libtest_adapter_helper.so",
                               executeFolder + "/TOOLKIT/libtest_adapter_helper.so");
    const Reply opened = process(R"({"FunctionName": "Echo", "LibDir": "TOOLKIT", "ComName": "SignPad",)"
                                 R"( "minServerVersion": "1.3.23.1214"})");
    ASSERT_EQ(opened.result(), "0");
    // Copying and loading are reported apart: the first line says that the file was written, the
    // second that it could not be loaded. The deletion comes before the installed file is tried,
    // so no unused copy is left behind while the session lives.
    const std::vector<Line> expected = {
        {Kind::Normal, "Copy adapter state: ", "Success"},
        {Kind::Warning, "Copied adapter: ", "Inactive"},
        {Kind::Normal, "Delete adapter state: ", "Success"},
        {Kind::Normal, "Origin adapter: ", "Active"},
    };
    const std::vector<std::string> from = linesFrom(opened.lines, "Copy adapter state: ");
    ASSERT_GE(from.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(from.begin(), from.begin() + long(expected.size())),
              rendered(expected));
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(std::string(SessionList[0].libraryPath), installed("TOOLKIT", "SignPad"));
    const std::string session = opened["SessionID"];
    EXPECT_EQ(call(session, "Count").result(), "calls=1");

    const Reply closed = call(session, "KorvidaneClose");
    // The access with a check throws if the line is missing, which the test framework reports as a
    // failure, where a plain index into an empty list would be undefined.
    EXPECT_EQ(linesFrom(closed.lines, "Delete adapter state: ").at(0),
              consoleLine(Kind::Normal, "Delete adapter state: ", "Skip"));
    EXPECT_TRUE(std::filesystem::exists(installed("TOOLKIT", "SignPad")));
    EXPECT_EQ(liveSessions(), 0);
}

// A comparison of the bare path text would take a file in the folder with "2" at its end for one
// inside the copy folder, and closing the session would then delete the installed adapter. The
// folder is changed before the install, which has to place the file there, and the start-up is
// repeated so that the dispatcher learns the new path.
TEST_F(Loading, InstalledFileUnderAFolderNamedLikeTheCopyFolderIsKept) {
    // The executable's folder begins with the copy folder's path.
    executeFolder = copyFolder + "2";
    std::filesystem::create_directory(executeFolder);
    install("WEBATM", "CardReader", CARD_READER_MODULE);
    {
        StdoutCapture quiet;
        KorvidaneSession_Init(copyFolder.c_str(), executeFolder.c_str());
    }
    // Opened to others after the start, the folder takes no copy and the
    // session runs on the installed file.
    chmod(copyFolder.c_str(), 0777);
    const std::string id = openSession();
    EXPECT_EQ(std::string(SessionList[0].libraryPath), installed("WEBATM", "CardReader"));
    const Reply closed = call(id, "KorvidaneClose");
    EXPECT_TRUE(contains(closed.lines, {Kind::Normal, "Delete adapter state: ", "Skip"}));
    EXPECT_TRUE(std::filesystem::exists(installed("WEBATM", "CardReader")));
}

// The second file can stand beside SignPad.dylib only on a file system that tells letter case
// apart; a null pointer means that none is added.
struct CaseCase {
    const char* label;
    const char* folder;
    const char* name;
    // A second file that differs from SignPad.dylib only in letter case.
    const char* alsoInstalled;
    std::string result;
};

void PrintTo(const CaseCase& row, std::ostream* out) { *out << row.label; }

class LetterCase : public SessionFixture, public ::testing::WithParamInterface<CaseCase> {};

// When the load is refused there is no path and no copy to look at, so the test ends after the
// result. Otherwise the log must show the spelling found on disk, even when the request said
// "toolkit" and "signpad".
TEST_P(LetterCase, TablePairFindsItsFileWhateverTheCase) {
    const CaseCase& row = GetParam();
    if (row.alsoInstalled != nullptr) install("TOOLKIT", row.alsoInstalled, SIGN_PAD_MODULE);
    const Reply reply = process(std::string(R"({"FunctionName": "Echo", "LibDir": ")") + row.folder +
                                R"(", "ComName": ")" + row.name + R"(", "minServerVersion": "1.3.23.1214"})");
    EXPECT_EQ(reply.result(), row.result);
    if (row.result != "0") return;
    EXPECT_TRUE(contains(reply.lines, {Kind::Normal, "Original adapter: ", installed("TOOLKIT", "SignPad")}));
    // The request's own spelling names the copy.
    EXPECT_EQ(copies(),
              std::vector<std::string>{std::string(row.name) + "-" + reply["SessionID"] + ".dylib"});
}

// In the last row both SignPad.dylib and SIGNPAD.dylib match "signpad" when case is ignored, and
// neither is spelled like it. The request is refused with 61902, so the outcome does not depend on
// the order in which the folder is listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LetterCase,
    ::testing::Values(CaseCase{"OtherRowOfTheSameFile", "TOOLKIT", "SIGNPAD", nullptr, "0"},
                      CaseCase{"FolderAndNameInLowerCase", "toolkit", "signpad", nullptr, "0"},
                      CaseCase{"TwoFilesMatchSoNoneIsChosen", "toolkit", "signpad", "SIGNPAD", "61902"}),
    labelName);

// The adapter writes each text it receives to the file named by the environment variable, so the
// variable has to be set before the request that loads it.
TEST_F(Loading, TextEntryPointReceivesEscapedServiceRequestsAndThePageText) {
    install("TOOLKIT", "SignPad", testAdapter("text"));
    const std::string log = root.file("received");
    setenv("KORVIDANE_TEST_ADAPTER_LOG", log.c_str(), 1);
    const std::string page = R"({"FunctionName": "Sign", "LibDir": "TOOLKIT", "ComName": "SignPad", )"
                             R"("minServerVersion": "1.3.23.1214"})";
    const char* origin = "https://localhost:1\"x\\\n";
    const Reply reply = process(page, origin);
    // The variable is cleared before the first assertion that can end the test, so it cannot stay
    // set for the tests that follow.
    unsetenv("KORVIDANE_TEST_ADAPTER_LOG");
    EXPECT_EQ(reply.result(), "calls=1");
    const std::vector<std::string> received = lines(readAll(log));
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], R"({"AdapterJsonKeyCheck": "true", "functionname": "Korvidane_Unlock", )"
                           R"("KorvidaneFunctionIndex": "-2", "url": "https://localhost:1\"x\\\u000a"})");
    EXPECT_EQ(received[1], R"({"AdapterJsonKeyCheck": "true", "functionname": "Korvidane_GetVersion", )"
                           R"("KorvidaneFunctionIndex": "-1"})");
    // The page's request is passed on character for character, spacing included, and not built
    // again from the parsed members. It comes third because the adapter must first be unlocked and
    // asked for its version.
    EXPECT_EQ(received[2], page);
    // The origin arrives as one value, whole.
    KorvidaneJsonMap* unlock = getKorvidaneJsonMap(received[0].c_str());
    ASSERT_NE(unlock, nullptr);
    // The four members are the key check, the function name, the index and the url. An unescaped
    // quote in the origin would have ended the url early and left the rest to be read as JSON.
    EXPECT_EQ(unlock->count, 4u);
    KorvidaneJsonFinal(unlock);
}

TEST_F(Loading, InstallerVersionFileBesideTheExecutable) {
    std::ofstream(executeFolder + "/AbcVersion.txt") << "3.2.1";
    const Reply opened =
        process(R"({"FunctionName": "KorvidaneEcho", "LibDir": "WEBATM", "ComName": "CardReader",)"
                R"( "minServerVersion": "1.3.23.1214", "InstallerName": "Abc"})");
    const std::vector<Line> expected = {
        {Kind::Normal, "InstallerName: ", "Abc"},
        {Kind::Normal, "InstallerVersionFile: ", executeFolder + "/AbcVersion.txt"},
        {Kind::Normal, "InstallerVersion: ", "3.2.1"},
    };
    const std::vector<std::string> wanted = rendered(expected);
    // The three lines must follow one another directly but may stand anywhere in the log, so
    // changes to the steps around them do not matter here.
    EXPECT_NE(std::search(opened.lines.begin(), opened.lines.end(), wanted.begin(), wanted.end()),
              opened.lines.end());
    const std::string id = opened["SessionID"];
    EXPECT_EQ(std::string(SessionList[0].installerVersion), "3.2.1");
    // The later echo sends no InstallerName, so the version has to come from what the session
    // stored when it was made.
    const Reply echo = call(id, "KorvidaneEcho");
    EXPECT_EQ(echo["InstallerVersion"], "3.2.1");
    EXPECT_EQ(echo["LibVersion"], "2.1.0.7");
    EXPECT_EQ(echo.result(), "0");
}

// The slash is dropped from the name and the dots stay: "../Abc" becomes "..AbcVersion.txt" inside
// the executable's folder. That file does not exist, and a missing version file is no error: the
// session opens with "0" and the reply just lacks the member.
TEST_F(Loading, InstallerNameStaysInTheExecutableFolder) {
    std::ofstream(root.file("AbcVersion.txt")) << "9.9.9";
    const Reply reply = process(R"({"FunctionName": "Echo", "LibDir": "WEBATM", "ComName": "CardReader",)"
                                R"( "minServerVersion": "1.3.23.1214", "InstallerName": "../Abc"})");
    EXPECT_EQ(reply.result(), "0");
    EXPECT_FALSE(reply.has("InstallerVersion"));
    EXPECT_TRUE(
        contains(reply.lines, {Kind::Normal, "InstallerVersionFile: ", executeFolder + "/..AbcVersion.txt"}));
}

// The 480 characters leave no room for the rest of the adapter path. The folder is never created,
// and 61902 is also the answer for a file that cannot be chosen, so only the reason line proves
// that the length was the cause. The session begun for the request must be released again.
TEST_F(Loading, PathsTooLongForTheirBufferAreRefused) {
    const std::string deep = executeFolder + "/" + std::string(480, 'd');
    {
        StdoutCapture quiet;
        KorvidaneSession_Init(copyFolder.c_str(), deep.c_str());
    }
    const Reply reply = process(R"({"FunctionName": "Echo", "LibDir": "WEBATM", "ComName": "CardReader",)"
                                R"( "minServerVersion": "1.3.23.1214"})");
    EXPECT_EQ(reply.result(), "61902");
    EXPECT_TRUE(contains(reply.lines, {Kind::Error, "Adapter load error reason: ", "Adapter path too long"}));
    EXPECT_EQ(liveSessions(), 0);
}

// The heading ends with a line break when the answer has several lines, and with a space when it
// has one. The comparison is made on the end of the joined output, so the answer must also be the
// last thing shown.
TEST_F(Loading, MultiLineAnswerIsShownOnItsOwnLine) {
    const std::string id = openSession();
    const Reply reply = call(id, "ListReaders");
    const std::string shown =
        line(" Component result:\n", kGreen, "Korvidane Virtual Reader 1\nKorvidane Virtual Reader 2");
    const std::string output = joined(reply.lines);
    ASSERT_GE(output.size(), shown.size());
    EXPECT_EQ(output.substr(output.size() - shown.size()), shown);
}

struct HiddenCase {
    const char* label;
    const char* flag;
    std::string shown;
};

void PrintTo(const HiddenCase& row, std::ostream* out) { *out << row.label; }

class HiddenResult : public SessionFixture, public ::testing::WithParamInterface<HiddenCase> {};

// The flag changes only what the console shows. The reply must carry the adapter's text in every
// row, or the page would receive asterisks as its answer.
TEST_P(HiddenResult, ConsoleShowsAsterisksButTheReplyCarriesTheAnswer) {
    const HiddenCase& row = GetParam();
    const std::string id = openSession();
    const Reply reply =
        call(id, "VerifyPin", std::string(R"(, "Pin": "0000", "hide_result": ")") + row.flag + "\"");
    EXPECT_EQ(reply.result(), "PIN wrong, 2 tries left");
    EXPECT_EQ(reply.lines.back(), consoleLine(" Component result: ", kGreen, row.shown));
}

// "true" counts in any letter case, but "1" does not hide anything. There is one asterisk for each
// character: "PIN wrong, 2 tries left" has 23, so the length of a hidden answer can still be seen.
INSTANTIATE_TEST_SUITE_P(
    Flags, HiddenResult,
    ::testing::Values(HiddenCase{"TrueInCapitals", "TRUE", std::string(23, '*')},
                      HiddenCase{"FalseShowsTheAnswer", "false", "PIN wrong, 2 tries left"},
                      HiddenCase{"OtherTextShowsTheAnswer", "1", "PIN wrong, 2 tries left"}),
    labelName);

// The whole text is compared, so an answer cut to a fixed buffer anywhere on its way to the reply
// would fail here.
TEST_F(Loading, LongAnswerReachesTheReplyWhole) {
    install("TOOLKIT", "SignPad", testAdapter("both"));
    const std::string id = openSession("TOOLKIT", "SignPad");
    const Reply reply = call(id, "Long");
    EXPECT_EQ(reply.result(), std::string(100000, 'x'));
}

// A null answer to a page call is turned into an empty text both on the console and in the reply,
// and is not reported as an error. Code that shows or copies the answer must therefore allow for
// null.
TEST_F(Loading, NullPageAnswerIsAnEmptyResult) {
    install("TOOLKIT", "SignPad", testAdapter("null_page"));
    const std::string id = openSession("TOOLKIT", "SignPad");
    const Reply reply = call(id, "Count");
    EXPECT_EQ(reply.result(), "");
    EXPECT_EQ(reply.lines.back(), consoleLine(" Component result: ", kGreen, ""));
}

}  // namespace

// Log set-up against real profiles in private folders under /tmp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "console_expect.h"
#include "log.h"
#include "console.h"
#include "logsetup.h"
#include "text.h"
#include "util_test_support.h"

using namespace korvidane_test;
using namespace util_test;

namespace {

// How the profile's folder /tmp/<logName> is laid out for a case.
enum class Folder { Private, WorldWritable, GroupWritable, LinkToPrivate, Missing };

// One profile folder /tmp/<logName> (unique per test) with the writer and
// the process-wide switches put back to their start state afterwards.
class LogSetupTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the link goes while the folder it points to still
    // exists. noLog prints a state line, so it runs inside console and only when a test left the
    // log on.
    void TearDown() override {
        if (isLogEnable) console([] { noLog(); });
        qzlog_initialize(nullptr, 0);
        if (!link.empty()) unlink(link.c_str());
    }

    // Lays out the folder; returns the log name whose profile folder it is.
    std::string prepare(Folder kind) {
        // The last part of the temporary folder's path becomes the log name, so that setLog, which
        // looks in /tmp/<logName>, ends up in this folder.
        logName = std::filesystem::path(real.path()).filename().string();
        if (kind == Folder::WorldWritable) chmod(real.path().c_str(), 0777);
        if (kind == Folder::GroupWritable) chmod(real.path().c_str(), 0770);
        // The real folder keeps its private mode, so the link is the one difference from the
        // Private case. With a folder /tmp/abc the log name becomes abc-link and the profile is
        // looked for at /tmp/abc-link/abc-link.ini, which writeProfile creates inside /tmp/abc.
        if (kind == Folder::LinkToPrivate) {
            link = real.path() + "-link";
            EXPECT_EQ(symlink(real.path().c_str(), link.c_str()), 0);
            logName += "-link";
        }
        // No folder is made under this name; the private one still exists beside it but is not the
        // one setLog looks for.
        if (kind == Folder::Missing) logName += "-missing";
        return logName;
    }
    // Follows logName and not the real folder, so after prepare it names the link or the missing
    // folder in those cases.
    std::string folder() const { return "/tmp/" + logName; }
    std::string profile() const { return folder() + "/" + logName + ".ini"; }
    void writeProfile(const std::string& text) const { real.write(logName + ".ini", text); }
    // Reads the real folder directly, so a message written in spite of a refused link would still
    // be found.
    std::vector<std::string> logged() const { return logMessages(real.path(), "k_"); }
    std::string logFile() const { return real.file("k.log"); }

    // The three lines every attempt starts with.
    std::string searchLines(const std::string& prefix) const {
        // The lines name the path that is going to be tried, so they are the same whether or not a
        // profile exists there. They depend on logName, which prepare has to set first.
        return normal(prefix, "inputLogName: ", logName) + normal(prefix, "Log search path: ", profile()) +
               normal(prefix, "Log search target: ", logName + ".ini");
    }

    // setLog writes the prefix; it is empty again for the next test.
    korvidane_test::ScopedPrefix prefix{kNoPrefix};
    korvidane_test::TempDir real;
    std::string logName;
    std::string link;
};

// The build banner carries a source line and the build's date and time;
// the profile is read through its folder's descriptor, whose number varies.
std::vector<std::string> maskBanner(std::vector<std::string> messages) {
    // The day is matched by a blank or a digit and then a digit, because the compiler's date pads
    // a one-digit day with a blank: both " 5" and "15" fit.
    static const std::regex banner(
        R"(^Tool \d+ setLog Compile Time : [A-Z][a-z]{2} [ \d]\d \d{4} \d{2}:\d{2}:\d{2}$)");
    static const std::regex descriptor(R"(/proc/self/fd/\d+/)");
    for (auto& message : messages) {
        // The whole message has to match, so a banner with a changed layout stays as it is and
        // fails the comparison instead of being masked.
        if (std::regex_match(message, banner)) message = "<banner>";
        message = std::regex_replace(message, descriptor, "/proc/self/fd/N/");
    }
    return messages;
}

struct ProfileCase {
    const char* label;
    Folder folder;
    // Profile text with "%s" for the section and "%f" for the log file;
    // null: no profile file.
    const char* profile;
    // Expected both as the result of setLog and as the state of isLogEnable afterwards.
    bool enabled;
    // Console lines after the three search lines, for prefix "Svc" (with
    // "%d" for the folder name in a line).
    std::vector<std::string> tail;
    // Log messages, banner masked; "%p" stands for the profile's path
    // through its folder's descriptor.
    std::vector<std::string> logged;
};

// GoogleTest finds this function by argument lookup and prints the label for a failing row instead
// of the raw bytes of the struct.
void PrintTo(const ProfileCase& row, std::ostream* out) { *out << row.label; }

// The search goes on behind the inserted value, so a value that contains the mark is not replaced
// again: "%s" with the value "a%s" gives "a%s" and ends. The mark must not be empty, since an
// empty one is found at each position.
std::string substitute(std::string text, const std::string& mark, const std::string& value) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

class LogProfileTest : public LogSetupTest, public ::testing::WithParamInterface<ProfileCase> {};

const std::string kNormal = "[Svc][Normal] ";
// The line the test prints after setLog. It turns up among the log messages when console lines are
// mirrored, so its presence tells level 5 from level 0.
const std::string kProbe = "[Svc][Normal] Probe: x";

// Runs one row from folder to log file. prepare has to come before the profile is written, because
// it settles the log name that the file name, the section and the expected paths are built from.
TEST_P(LogProfileTest, ProfileDecidesLogging) {
    const ProfileCase& row = GetParam();
    prepare(row.folder);
    if (row.profile) writeProfile(substitute(substitute(row.profile, "%s", logName), "%f", logFile()));

    bool result = true;
    const std::string out = console([&] {
        result = setLog(logName.c_str(), "Svc");
        // Printed whatever setLog returned: it shows that the console keeps working with the log
        // off and that the prefix "Svc" is in place even after a failed set-up.
        printfColorLine("Probe: ", "x");
    });

    std::string expected = searchLines("Svc");
    // In the link row "%d" becomes the path of the link, not of the folder behind it, so the
    // warning has to name what was looked up.
    for (const auto& tail : row.tail) expected += substitute(tail, "%d", folder());
    expected += normal("Svc", "Probe: ", "x");
    EXPECT_EQ(out, expected);
    EXPECT_EQ(result, row.enabled);
    EXPECT_EQ(isLogEnable.load(), row.enabled);
    std::vector<std::string> wanted;
    for (const auto& message : row.logged)
        wanted.push_back(substitute(message, "%p", "/proc/self/fd/N/" + logName + ".ini"));
    // Compares number, order and text of the messages, so an empty list in a row demands that
    // nothing was logged at all.
    EXPECT_EQ(maskBanner(logged()), wanted);
}

// Code 101 stands for a profile that could not be read, 102 for a missing section and 103 for a
// section without a log level. The three refused folders hold the same profile text as the level 5
// row, so the folder alone makes the difference; they give a warning first and then the same 101
// as a missing file.
INSTANTIATE_TEST_SUITE_P(
    Profiles, LogProfileTest,
    ::testing::Values(
        ProfileCase{"MissingProfile",
                    Folder::Private,
                    nullptr,
                    false,
                    {normal("Svc", "Init log error code: ", "101"), normal("Svc", "Log state: ", "Disable")},
                    {}},
        ProfileCase{"MissingFolder",
                    Folder::Missing,
                    nullptr,
                    false,
                    {normal("Svc", "Init log error code: ", "101"), normal("Svc", "Log state: ", "Disable")},
                    {}},
        ProfileCase{"MissingSection",
                    Folder::Private,
                    "[Other]\nLog Level=5\n",
                    false,
                    {normal("Svc", "Init log error code: ", "102"), normal("Svc", "Log state: ", "Disable")},
                    {}},
        ProfileCase{"SectionWithoutLogLevel",
                    Folder::Private,
                    "[%s]\nLog File=%f\n",
                    false,
                    {normal("Svc", "Init log error code: ", "103"), normal("Svc", "Log state: ", "Disable")},
                    {}},
        ProfileCase{"LogLevelZeroWritesOnlyTheEnableLine",
                    Folder::Private,
                    "[%s]\nLog File=%f\nLog Level=0\n",
                    true,
                    {normal("Svc", "Log state: ", "Enable")},
                    {"Log Enable '%p'"}},
        ProfileCase{"LogLevelFiveMirrorsEveryLine",
                    Folder::Private,
                    "[%s]\nLog File=%f\nLog Level=5\n",
                    true,
                    {normal("Svc", "Log state: ", "Enable")},
                    {"Log Enable '%p'", "<banner>", kNormal + "Log state: Enable", kProbe}},
        ProfileCase{"WorldWritableFolderNotRead",
                    Folder::WorldWritable,
                    "[%s]\nLog File=%f\nLog Level=5\n",
                    false,
                    {warning("Svc", "Log profile folder is not private: ", "%d"),
                     normal("Svc", "Init log error code: ", "101"), normal("Svc", "Log state: ", "Disable")},
                    {}},
        ProfileCase{"GroupWritableFolderNotRead",
                    Folder::GroupWritable,
                    "[%s]\nLog File=%f\nLog Level=5\n",
                    false,
                    {warning("Svc", "Log profile folder is not private: ", "%d"),
                     normal("Svc", "Init log error code: ", "101"), normal("Svc", "Log state: ", "Disable")},
                    {}},
        ProfileCase{"LinkInPlaceOfFolderNotRead",
                    Folder::LinkToPrivate,
                    "[%s]\nLog File=%f\nLog Level=5\n",
                    false,
                    {warning("Svc", "Log profile folder is not private: ", "%d"),
                     normal("Svc", "Init log error code: ", "101"), normal("Svc", "Log state: ", "Disable")},
                    {}}),
    labelName);

// No profile is written, so this set-up fails, yet the prefix is stored all the same. Of the 70
// characters 63 remain.
TEST_F(LogSetupTest, LongPrefixIsCutTo63Characters) {
    prepare(Folder::Private);
    const std::string longName(70, 'p');
    const std::string out = console([&] { setLog(logName.c_str(), longName.c_str()); });
    const std::string cut(63, 'p');
    EXPECT_STREQ(PrefixName, cut.c_str());
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // output begins. The very first line already carries the cut prefix.
    EXPECT_EQ(out.rfind(kBold + kStamp + kReset + kBold + tag(cut, Kind::Normal) + "inputLogName: ", 0), 0u);
}

// While the log is on, setLog returns true before it looks at its arguments, so even null names
// bring no error.
TEST_F(LogSetupTest, SecondSetLogWhenOnChangesNothing) {
    prepare(Folder::Private);
    writeProfile(profileText(logName, logFile(), "5"));
    console([&] { ASSERT_TRUE(setLog(logName.c_str(), "Svc")); });
    // At level 5 console lines are mirrored, so a repeated set-up that printed or logged something
    // would raise this count.
    const size_t loggedBefore = logged().size();

    struct Row {
        const char* label;
        const char* logName;
        const char* prefixName;
    } rows[] = {{"same names", logName.c_str(), "Svc"},
                {"other prefix", logName.c_str(), "KorvidaneSession"},
                {"missing profile", "korvidane-no-such-log", "Other"},
                {"null names", nullptr, nullptr}};
    for (const Row& row : rows) {
        bool result = false;
        EXPECT_EQ(console([&] { result = setLog(row.logName, row.prefixName, "ignored.ini"); }), "")
            << row.label;
        EXPECT_TRUE(result) << row.label;
        EXPECT_STREQ(PrefixName, "Svc") << row.label;
    }
    EXPECT_EQ(logged().size(), loggedBefore);
}

// The names are checked before anything is stored or searched: the output is the one error line
// without search lines, and a valid "Svc" beside a null log name does not become the prefix.
TEST_F(LogSetupTest, NullNamesAreReportedAndChangeNothing) {
    struct Row {
        const char* label;
        const char* logName;
        const char* prefixName;
        std::string expected;
    } rows[] = {
        {"null log name", nullptr, "Svc", error(kNoPrefix, "Parameter inputLogName is null at  Tool:", "N")},
        {"null prefix name", "korvidane-no-such-log", nullptr,
         error(kNoPrefix, "Parameter inputPrefixName is null at  Tool:", "N")},
    };
    for (const Row& row : rows) {
        bool result = true;
        EXPECT_EQ(console([&] { result = setLog(row.logName, row.prefixName); }), row.expected) << row.label;
        EXPECT_FALSE(result) << row.label;
        EXPECT_STREQ(PrefixName, "") << row.label;
    }
}

// The message count runs 3 after the first setLog, 4 after noLog and 7 after the second setLog.
TEST_F(LogSetupTest, NoLogSwitchesTheWriterOffUntilTheNextSetLog) {
    prepare(Folder::Private);
    writeProfile(profileText(logName, logFile(), "5"));
    console([&] { ASSERT_TRUE(setLog(logName.c_str(), "Svc")); });

    EXPECT_EQ(console([] { noLog(); }), normal("Svc", "Log state: ", "Disable"));
    EXPECT_FALSE(isLogEnable.load());
    console([] { printfColorLine("Unlogged: ", "x"); });
    std::vector<std::string> messages = logged();
    ASSERT_FALSE(messages.empty());
    // The state line still reaches the log, so noLog prints it before it closes the writer. As it
    // is the last message, the "Unlogged" line printed later was not written.
    EXPECT_EQ(messages.back(), kNormal + "Log state: Disable");

    // The writer is unconfigured again, so the profile is read anew.
    bool result = false;
    console([&] { result = setLog(logName.c_str(), "Svc"); });
    EXPECT_TRUE(result);
    // The three new messages are the enable line, the banner and the state line, as in the level 5
    // row without its probe.
    EXPECT_EQ(logged().size(), messages.size() + 3);
}

// The path is built from the log name alone: the second argument does not show in it, and no
// profile has to exist, since none is written here.
TEST_F(LogSetupTest, AvailablePathFollowsTheLogName) {
    prepare(Folder::Private);
    // Hides the fixture's member of the same name and is undone at the end of this test, before
    // TearDown.
    korvidane_test::ScopedPrefix prefix("Svc");
    std::string path;
    const std::string out = console([&] { path = getAvailablePath(logName.c_str(), "/elsewhere/x.ini"); });
    EXPECT_EQ(path, profile());
    EXPECT_EQ(out, searchLines("Svc"));
}

}  // namespace

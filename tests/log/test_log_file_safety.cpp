// The log file against another account: a link or a file of another user
// planted at the day's name, a folder others can write to, and values
// whose control characters would start lines of their own.
#include "log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "log_test_support.h"

namespace {

namespace fs = std::filesystem;
using log_test::Days;
using log_test::expectedLine;
using log_test::maskedLines;
using log_test::WriterTest;

// Serves as user id and as group id, both in the child process and in chown.
constexpr uid_t kNobody = 65534;
const std::string kVictimText = "# the user's shell profile\n";

// Runs plant in a child process as nobody; whether it succeeded.
bool asNobody(const std::function<bool()>& plant) {
    const pid_t child = fork();
    // The group goes first, because a process that has given up root can no longer change its
    // group. _exit ends the child without running the exit handlers or flushing the stdio buffers
    // it inherited from the test process. Exit code 0 means that all three steps worked.
    if (child == 0) _exit(setgid(kNobody) == 0 && setuid(kNobody) == 0 && plant() ? 0 : 1);
    int status = 0;
    // A child killed by a signal counts as a failure too, not only one that exits with another
    // code.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class Folder { Private, SharedSticky };
enum class Planted { Nothing, LinkByNobody, LinkByUser, FileOfNobody, HardLink };

struct PlantCase {
    const char* label;
    Folder folder;
    Planted planted;
    // Whether the line must reach a regular file at the day's name; qzlog returns 0 either way.
    bool written;
};

class PlantedLogName : public WriterTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedLogName, IsNeverWrittenThroughAndTheVictimFileStaysAsItWas) {
    const PlantCase& row = GetParam();
    // The three shared-folder rows are skipped without root, even the one with nothing planted;
    // the private-folder rows run under any uid.
    const bool needsNobody = row.folder == Folder::SharedSticky || row.planted == Planted::LinkByNobody ||
                             row.planted == Planted::FileOfNobody;
    if (needsNobody && geteuid() != 0) GTEST_SKIP() << "a second uid (nobody) needs root";
    // The victim's file lives outside the log folder, so the writer could reach it only through
    // the planted link.
    korvidane_test::TempDir home;
    const std::string victim = home.write("bashrc", kVictimText);
    const std::string folder = dir.file("logs");
    fs::create_directory(folder);
    // chmod sets the exact mode, which the umask would trim at creation. 01777 lets every user
    // create files, while the sticky bit keeps them from removing or renaming those of others.
    chmod(folder.c_str(), row.folder == Folder::Private ? 0700 : 01777);
    // Another user reaches the log folder and the victim's file.
    chmod(dir.path().c_str(), 0755);
    chmod(home.path().c_str(), 0755);
    Days days;
    // The plant must sit at the very name the writer composes for the day, and must be there
    // before the first line is written.
    const std::string name = folder + "/app_" + days.first + ".log";
    switch (row.planted) {
    case Planted::Nothing:
        break;
    case Planted::LinkByNobody:
        ASSERT_TRUE(asNobody([&] { return symlink(victim.c_str(), name.c_str()) == 0; }));
        break;
    case Planted::LinkByUser:
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
        break;
    case Planted::FileOfNobody:
        ASSERT_TRUE(asNobody([&] { return creat(name.c_str(), 0666) >= 0; }));
        break;
    case Planted::HardLink:
        ASSERT_EQ(link(victim.c_str(), name.c_str()), 0);
        break;
    }
    // The folder is refused at configuration only when it is shared.
    const int configured = configure("Log File=" + folder + "/app.log\nLog Level=5\n");
    EXPECT_EQ(configured, row.folder == Folder::Private ? INI_FOUND : QZLOG_FOLDER_NOT_PRIVATE);
    // After a refused profile the same file and level are set directly, so that the write itself
    // is put to the test and not just the configuration.
    if (configured != INI_FOUND) qzlog_initialize((folder + "/app.log").c_str(), 5);
    EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "%s", "x\ntouch /tmp/PWNED # "), 0);

    EXPECT_EQ(korvidane_test::readAll(victim), kVictimText);
    struct stat info;
    // lstat looks at the name itself; stat would follow a planted link and report the victim's
    // regular file instead.
    const bool exists = lstat(name.c_str(), &info) == 0;
    if (row.written) {
        ASSERT_TRUE(exists);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Only the last line is compared, because configuring from a profile puts an enable line
        // before it.
        EXPECT_EQ(maskedLines(name).back(), expectedLine("[DEBUG]", "x\\ntouch /tmp/PWNED # "));
    } else if (exists && S_ISREG(info.st_mode)) {
        // A hard link shares its inode with the victim, so its size stays at the 27 bytes of
        // kVictimText. In the other rows a regular file at this name must have stayed empty.
        EXPECT_EQ(info.st_size,
                  row.planted == Planted::HardLink ? static_cast<off_t>(kVictimText.size()) : 0);
    }
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, PlantedLogName,
    ::testing::Values(
        PlantCase{"private_folder_new_file", Folder::Private, Planted::Nothing, true},
        PlantCase{"private_folder_link_of_the_user", Folder::Private, Planted::LinkByUser, false},
        PlantCase{"private_folder_hard_link", Folder::Private, Planted::HardLink, false},
        PlantCase{"shared_folder_nothing_planted", Folder::SharedSticky, Planted::Nothing, false},
        PlantCase{"shared_folder_link_of_another_user", Folder::SharedSticky, Planted::LinkByNobody, false},
        PlantCase{"shared_folder_file_of_another_user", Folder::SharedSticky, Planted::FileOfNobody, false}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return info.param.label; });

TEST_F(WriterTest, AFileOfAnotherUserInAPrivateFolderIsNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another uid needs root";
    Days days;
    const std::string name = dir.file("app_" + days.first + ".log");
    std::ofstream(name) << "";
    // The folder itself passes configuration, so the refusal has to come from the file's owner.
    // File modes would not stop this process, which runs as root here.
    ASSERT_EQ(chown(name.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(configure("Log File=" + dir.file("app.log") + "\nLog Level=5\n"), INI_FOUND);
    EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "not for that file"), 0);
    // Zero bytes means that the enable line was kept out as well as the message.
    EXPECT_EQ(fs::file_size(name), 0u);
}

struct EscapeCase {
    const char* label;
    std::string value;
    std::string written;
};

TEST_F(WriterTest, ControlCharactersOfValuesAreWrittenAsVisibleEscapes) {
    // Line feed, carriage return and tab get their letter escapes, other controls two uppercase
    // hex digits, as in \x1B. A backslash already in the value is not doubled.
    const EscapeCase cases[] = {
        {"a line feed cannot start a line", "x\ntouch /tmp/PWNED # ", "x\\ntouch /tmp/PWNED # "},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"other control characters in hex", "bell\a esc\x1b[31m del\x7f", "bell\\x07 esc\\x1B[31m del\\x7F"},
        {"line ends at the end are the writer's own", "ends\r\n\n", "ends"},
        {"text above the controls is kept byte for byte", "caf\xc3\xa9 \\ \"quoted\"",
         "caf\xc3\xa9 \\ \"quoted\""},
    };
    Days days;
    ASSERT_EQ(configure("Log File=" + dir.file("app.log") + "\nLog Level=5\n"), INI_FOUND);
    // The rows share one file, so a value that did start a line of its own would show up as an
    // extra entry in the final comparison.
    std::vector<std::string> expected = {enableLine("[DEBUG]")};
    for (const EscapeCase& row : cases) {
        EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "value: %s", row.value.c_str()), 0);
        expected.push_back(expectedLine("[DEBUG]", "value: " + row.written));
    }
    days.close();
    EXPECT_EQ(maskedLines(log_test::datedPath(days, dir.file("app"), ".log")), expected);
}

}  // namespace

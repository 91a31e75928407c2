/*
 * Runs the log writer end to end: a test configures it from a profile or directly, logs through
 * qzlog, and reads back the file at the day's name. maskedLines puts a fixed mark in place of each
 * line's time, so the rest can be compared exactly. The writer keeps its level and file between
 * calls and refuses a second profile while it is on, so the tests that loop over rows first switch
 * it off with qzlog_initialize(nullptr, 0).
 */
#include "log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log_test_support.h"

namespace {

using log_test::Days;
using log_test::expectedLine;
using log_test::maskedLines;
using log_test::WriterTest;

struct LevelCase {
    const char* label;
    int configured;
    int level;
    int result;
    // Tag of the enable line, which is written at the configured level itself: 3 gives "[WARN ]".
    const char* configuredTag;
    const char* tag;  // null: the line is not written
};

TEST_F(WriterTest, WritesStampedLinesUpToTheConfiguredLevel) {
    const LevelCase cases[] = {
        {"above the configured level is filtered", 3, 5, QZLOG_FILTERED, "[WARN ]", nullptr},
        {"at the configured level", 3, 3, 0, "[WARN ]", "[WARN ]"},
        {"below the configured level", 5, 1, 0, "[DEBUG]", "[FATAL]"},
        {"level 0 has the empty tag", 5, 0, 0, "[DEBUG]", ""},
        {"levels above debug are tagged as debug", 7, 7, 0, "[DEBUG]", "[DEBUG]"},
    };
    for (const LevelCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Without this the second row would get QZLOG_ALREADY_CONFIGURED, and its lines would go
        // to the first row's file.
        qzlog_initialize(nullptr, 0);
        korvidane_test::TempDir folder;
        Days days;
        ASSERT_EQ(configure("Log File=" + folder.file("app.log") +
                            "\nLog Level=" + std::to_string(row.configured) + "\n"),
                  INI_FOUND);
        EXPECT_EQ(qzlog(row.level, 0, "message %d of %s", 7, "row"), row.result);
        days.close();

        // The enable line is expected in each row, even where the message is filtered: with level
        // 3 configured, a level 5 message leaves it as the only line.
        std::vector<std::string> expected = {enableLine(row.configuredTag)};
        if (row.tag != nullptr) expected.push_back(expectedLine(row.tag, "message 7 of row"));
        EXPECT_EQ(maskedLines(log_test::datedPath(days, folder.file("app"), ".log")), expected);
    }
}

struct InitCase {
    const char* label;
    const char* profile;  // null: no profile file
    int result;
    bool writes;
};

// The level is what switches the log on. A profile with a file but no level is reported as
// INI_KEY_MISSING and leaves every message filtered.
TEST_F(WriterTest, ConfiguresOnlyFromAProfileWithALevel) {
    const InitCase cases[] = {
        {"level present", "[Log]\nLog File=@/app.log\nLog Level=4\n", INI_FOUND, true},
        {"no level entry", "[Log]\nLog File=@/app.log\n", INI_KEY_MISSING, false},
        {"no section", "[Other]\nLog File=@/app.log\nLog Level=4\n", INI_SECTION_MISSING, false},
        {"no profile", nullptr, INI_FILE_UNREADABLE, false},
    };
    for (const InitCase& row : cases) {
        SCOPED_TRACE(row.label);
        qzlog_initialize(nullptr, 0);
        korvidane_test::TempDir folder;
        Days days;
        // Nothing creates this file, so the row without a profile asks for one that cannot be
        // read.
        std::string path = folder.file("absent.ini");
        if (row.profile != nullptr) {
            // Each @ in the row's text becomes the path of the row's own folder, which is known
            // only at run time.
            path =
                folder.write("profile.ini", std::regex_replace(row.profile, std::regex("@"), folder.path()));
        }
        EXPECT_EQ(qzlog_init("Log", path.c_str()), row.result);
        EXPECT_EQ(qzlog(QZLOG_INFO, 0, "after"), row.writes ? 0 : QZLOG_FILTERED);
        days.close();

        std::vector<std::string> expected;
        // The enable line quotes the path of the profile that was used, not that of the log file.
        // For the failing rows the expectation stays empty, so not even an enable line may appear.
        if (row.writes)
            expected = {expectedLine("[INFO ]", "Log Enable '" + path + "'"),
                        expectedLine("[INFO ]", "after")};
        EXPECT_EQ(maskedLines(log_test::datedPath(days, folder.file("app"), ".log")), expected);
    }
}

TEST_F(WriterTest, ConfiguresOnlyOnce) {
    ASSERT_EQ(configure("Log File=" + dir.file("first.log") + "\nLog Level=5\n"), INI_FOUND);
    // This profile differs in both file and level. If it took effect, the debug line below would
    // be filtered at level 1 and second.log would get a dated file.
    const std::string second =
        dir.write("second.ini", "[Log]\nLog File=" + dir.file("second.log") + "\nLog Level=1\n");
    Days days;
    EXPECT_EQ(qzlog_init("Log", second.c_str()), QZLOG_ALREADY_CONFIGURED);
    EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "still debug"), 0);
    days.close();
    EXPECT_EQ(maskedLines(log_test::datedPath(days, dir.file("first"), ".log")).back(),
              expectedLine("[DEBUG]", "still debug"));
    EXPECT_FALSE(log_test::exists(log_test::datedPath(days, dir.file("second"), ".log")));
}

TEST_F(WriterTest, InitializeWithLevelZeroSwitchesOffUntilConfiguredAgain) {
    ASSERT_EQ(configure("Log File=" + dir.file("app.log") + "\nLog Level=5\n"), INI_FOUND);
    Days days;
    EXPECT_EQ(qzlog_initialize(nullptr, 0), 0);
    EXPECT_EQ(qzlog(QZLOG_FATAL, 0, "while off"), QZLOG_FILTERED);
    // The same profile is accepted again, because level 0 also clears the configured state that
    // would refuse it.
    EXPECT_EQ(qzlog_init("Log", profile.c_str()), INI_FOUND) << "switched off means not configured";
    days.close();
    // One enable line comes from each of the two configurations, both in the same file, and
    // nothing from the time in between.
    EXPECT_EQ(maskedLines(log_test::datedPath(days, dir.file("app"), ".log")),
              std::vector<std::string>({enableLine("[DEBUG]"), enableLine("[DEBUG]")}));
}

TEST_F(WriterTest, InitializeWithAFileAndLevelConfigures) {
    const std::string file = dir.file("direct.log");
    Days days;
    EXPECT_EQ(qzlog_initialize(file.c_str(), QZLOG_ERROR), 0);
    EXPECT_EQ(qzlog(QZLOG_WARN, 0, "too detailed"), QZLOG_FILTERED);
    EXPECT_EQ(qzlog(QZLOG_ERROR, 0, "kept"), 0);
    // The profile named here does not exist, yet the answer is not INI_FILE_UNREADABLE: being
    // configured already is reported ahead of any trouble with the profile.
    EXPECT_EQ(qzlog_init("Log", dir.file("absent.ini").c_str()), QZLOG_ALREADY_CONFIGURED);
    days.close();
    // Configuring directly writes no enable line, unlike configuring from a profile, so the one
    // error line is the whole file.
    EXPECT_EQ(maskedLines(log_test::datedPath(days, dir.file("direct"), ".log")),
              std::vector<std::string>({expectedLine("[ERROR]", "kept")}));
}

// A profile file of a unique bare name in the shared temporary folder,
// removed at the end.
class SharedProfile {
public:
    explicit SharedProfile(const std::string& content) {
        // A writable array, since mkstemp replaces the six X characters in place. It also creates
        // the file, which reserves the name until the content is written through path_.
        char path[] = "/tmp/korvidane-profile-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        path_ = path;
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~SharedProfile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string bareName() const { return std::filesystem::path(path_).filename().string(); }

private:
    std::string path_;
};

struct BareNameCase {
    const char* label;
    const char* content;  // null: no such profile in the temporary folder
    int result;
};

TEST_F(WriterTest, LooksForABareProfileNameInTheTemporaryFolderThenInItsOwnFolder) {
    // The second row has a level but no "Log File" entry. It ends as INI_FILE_UNREADABLE and not
    // as INI_KEY_MISSING, because the search moves on from that file and finds no other.
    const BareNameCase cases[] = {
        {"found in the temporary folder", "[Log]\nLog File=@/app.log\nLog Level=4\n", INI_FOUND},
        {"one there without a Log File entry is passed over", "[Log]\nLog Level=4\n", INI_FILE_UNREADABLE},
        {"neither folder holds it", nullptr, INI_FILE_UNREADABLE},
    };
    for (const BareNameCase& row : cases) {
        SCOPED_TRACE(row.label);
        qzlog_initialize(nullptr, 0);
        korvidane_test::TempDir folder;
        SharedProfile shared(
            row.content != nullptr ? std::regex_replace(row.content, std::regex("@"), folder.path()) : "");
        // The name was unique a moment ago, so once the file is gone a lookup finds nothing under
        // it. The destructor's own remove then simply fails, and its result is not looked at.
        if (row.content == nullptr) std::remove(shared.path().c_str());
        Days days;
        EXPECT_EQ(qzlog_init("Log", shared.bareName().c_str()), row.result);
        days.close();
        std::vector<std::string> expected;
        // The lookup was given a bare name, but the enable line shows the full path at which the
        // profile was found.
        if (row.result == INI_FOUND)
            expected = {expectedLine("[INFO ]", "Log Enable '" + shared.path() + "'")};
        EXPECT_EQ(maskedLines(log_test::datedPath(days, folder.file("app"), ".log")), expected);
    }
}

struct NameCase {
    const char* label;
    std::string logFile;  // relative to the test folder
    std::string stem;     // the written file: stem + "_" + day + rest
    std::string rest;
};

TEST_F(WriterTest, NamesTheFileByTheDate) {
    const NameCase cases[] = {
        {"date before the extension", "app.log", "app", ".log"},
        {"date appended to a name without extension", "plain", "plain", ""},
        {"date before the last dot even in a folder name", "svc.v2/app", "svc", ".v2/app"},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.label);
        qzlog_initialize(nullptr, 0);
        korvidane_test::TempDir folder;
        Days days;
        // Only the last row needs this folder: "svc.v2/app" is split at the dot of the folder
        // name, so the date moves the file into another folder, such as svc_20250826.v2. The
        // writer does not create folders, so it has to exist beforehand.
        std::filesystem::create_directory(folder.file("svc_" + days.first + ".v2"));
        ASSERT_EQ(configure("Log File=" + folder.file(row.logFile) + "\nLog Level=5\n"), INI_FOUND);
        EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "named"), 0);
        days.close();
        EXPECT_EQ(maskedLines(log_test::datedPath(days, folder.file(row.stem), row.rest)),
                  std::vector<std::string>({enableLine("[DEBUG]"), expectedLine("[DEBUG]", "named")}));
    }
}

// A missing folder is no error for configuration, and qzlog still returns 0. That result tells
// that the level let the message through, not that a line reached a file.
TEST_F(WriterTest, DropsLinesSilentlyWhenTheFolderIsMissing) {
    ASSERT_EQ(configure("Log File=" + dir.file("missing/app.log") + "\nLog Level=5\n"), INI_FOUND);
    EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "nowhere to go"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// Runs a test in another working directory and returns to the old one.
class WorkingDirectory {
public:
    // The old directory is read before the change, since it could not be recovered afterwards. The
    // working directory belongs to the whole process, so later tests would otherwise inherit the
    // new one.
    explicit WorkingDirectory(const std::string& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // Also runs when a failed ASSERT leaves the test early, and before the fixture removes the
    // folder that was entered.
    ~WorkingDirectory() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

TEST_F(WriterTest, WithoutALogFileEntryWritesTheDefaultFileInTheWorkingDirectory) {
    WorkingDirectory here(dir.path());
    Days days;
    ASSERT_EQ(configure("Log Level=5\n"), INI_FOUND);
    EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "default"), 0);
    days.close();
    // The default name has a drive letter and a backslash but no slash, so on a POSIX system it is
    // one plain file name, created in the working directory.
    EXPECT_EQ(maskedLines(log_test::datedPath(days, dir.file("C:\\QZLog"), ".log")),
              std::vector<std::string>({enableLine("[DEBUG]"), expectedLine("[DEBUG]", "default")}));
}

// Without a dot the index never shows in the name, so moving to the next file leads back to the
// same one. It must keep growing past 100 bytes, with all 20 messages after the enable line and
// none lost.
TEST_F(WriterTest, SizeLimitOnANameWithoutExtensionKeepsWritingTheOneFile) {
    ASSERT_EQ(configure("Log File=" + dir.file("plain") + "\nLog MaxSize=100\nLog Level=5\n"), INI_FOUND);
    Days days;
    std::vector<std::string> expected = {enableLine("[DEBUG]")};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "line %02d well past the limit", i), 0);
        char message[64];
        std::snprintf(message, sizeof message, "line %02d well past the limit", i);
        expected.push_back(expectedLine("[DEBUG]", message));
    }
    days.close();
    EXPECT_EQ(maskedLines(log_test::datedPath(days, dir.file("plain"), "")), expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
        << "the profile and one log";
}

TEST_F(WriterTest, ConcurrentWritersProduceOnlyWholeLines) {
    ASSERT_EQ(configure("Log File=" + dir.file("app.log") + "\nLog Level=5\n"), INI_FOUND);
    constexpr int kLinesEach = 400;
    // Longer than the file buffer, so an unguarded line would reach the
    // file in several writes that the other thread's could split.
    const std::string padding(3 * BUFSIZ, '=');
    // Filled in by the threads and read only after both joins.
    std::map<std::string, std::string> idsOfThread;
    Days days;
    // Each thread notes its own ids first, as they can be taken only from inside the thread that
    // logs.
    auto writer = [&](const std::string& name, std::string* ids) {
        *ids = log_test::idsHere();
        for (int i = 0; i < kLinesEach; ++i)
            qzlog(QZLOG_DEBUG, 0, "%s %04d %s", name.c_str(), i, padding.c_str());
    };
    std::thread first(writer, "first", &idsOfThread["first"]);
    // Adding the second key while the first thread may be storing its ids is allowed: a std::map
    // never moves its existing elements, so the pointer handed to that thread stays valid.
    std::thread second(writer, "second", &idsOfThread["second"]);
    first.join();
    second.join();
    days.close();

    // Describes only the part of a line before the padding: masked time, tag, ids, thread name and
    // four-digit counter.
    const std::regex head(R"(^<time> \[DEBUG\] (\[\d{5}-\d{5}\] )(first|second) (\d{4}) $)");
    std::map<std::string, int> next = {{"first", 0}, {"second", 0}};
    const std::vector<std::string> written = maskedLines(log_test::datedPath(days, dir.file("app"), ".log"));
    // The enable line plus 400 lines from each thread, 801 in all; a split line would raise the
    // count and a lost one lower it.
    ASSERT_EQ(written.size(), 1u + 2 * kLinesEach);
    for (size_t i = 1; i < written.size(); ++i) {
        const std::string& line = written[i];
        // Guards the subtraction below, which would wrap around for a line shorter than the
        // padding.
        ASSERT_GT(line.size(), padding.size());
        // The padding is cut off and compared as a plain string, which spares the regex a text of
        // several times BUFSIZ.
        const std::string start = line.substr(0, line.size() - padding.size());
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(start, parts, head)) << start.substr(0, 80);
        ASSERT_EQ(line.substr(start.size()), padding) << "line " << i << " ends whole";
        const std::string name = parts[2];
        EXPECT_EQ(parts[1].str(), idsOfThread[name]);
        // The two threads may alternate in any way, but each has its own counter, which must run
        // from 0 without a gap or a repeat.
        EXPECT_EQ(std::stoi(parts[3]), next[name]++) << "each thread's lines in its own order";
    }
}

}  // namespace

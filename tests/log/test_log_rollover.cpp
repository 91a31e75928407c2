#include "log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_test_support.h"

namespace {

using log_test::Days;
using log_test::expectedLine;
using log_test::maskedLines;
using log_test::WriterTest;

std::string indexed(const std::string& index) { return index.empty() ? ".log" : "_" + index + ".log"; }

// Grows a file with one filler line to exactly size bytes.
void fillTo(const std::string& path, uintmax_t size) {
    const uintmax_t now = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    ASSERT_LT(now + 1, size);
    std::ofstream(path, std::ios::app | std::ios::binary) << std::string(size - now - 1, 'x') << '\n';
}

struct RolloverCase {
    const char* label;
    uintmax_t filled;     // size of the current file before the first line
    const char* current;  // its index, empty for the day's first file
    const char* next;
};

// Each row continues in the file the row before moved to: the index never
// goes back while the process runs.
TEST_F(WriterTest, MovesToTheNextNumberedFileOnceTheCurrentOneIsOverTheLimit) {
    const RolloverCase cases[] = {
        {"a file just under the limit takes one more line", 990, "", "1"},
        {"a file exactly at the limit takes one more line", 1000, "1", "2"},
        {"a later overflow file moves on the same way", 999, "2", "3"},
    };
    Days days;
    ASSERT_EQ(configure("Log File=" + dir.file("app.log") + "\nLog MaxSize=1000\nLog Level=5\n"), INI_FOUND);
    for (const RolloverCase& row : cases) {
        SCOPED_TRACE(row.label);
        const std::string current = log_test::datedPath(days, dir.file("app"), indexed(row.current));
        fillTo(current, row.filled);
        EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "still in the current file"), 0);
        EXPECT_EQ(maskedLines(current).back(), expectedLine("[DEBUG]", "still in the current file"));
        EXPECT_GT(std::filesystem::file_size(current), 1000u);

        EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "in the next file"), 0);
        const std::string next = log_test::datedPath(days, dir.file("app"), indexed(row.next));
        EXPECT_EQ(maskedLines(next), std::vector<std::string>({expectedLine("[DEBUG]", "in the next file")}));
        EXPECT_EQ(maskedLines(current).back(), expectedLine("[DEBUG]", "still in the current file"));
    }

    // Room in the earlier files does not bring the index back.
    const std::string first = log_test::datedPath(days, dir.file("app"), indexed(""));
    const std::string latest = log_test::datedPath(days, dir.file("app"), indexed("3"));
    std::filesystem::remove(first);
    std::filesystem::resize_file(log_test::datedPath(days, dir.file("app"), indexed("1")), 0);
    EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "after the earlier files emptied"), 0);
    EXPECT_EQ(maskedLines(latest).back(), expectedLine("[DEBUG]", "after the earlier files emptied"));
    EXPECT_FALSE(log_test::exists(first));
}

// A "Log File" that ends in its only dot, as long as a profile entry can
// give it: the day's first name just fits the writer's 127 characters, and
// every overflow name is cut right after the date, losing the index. The
// size rule must then keep writing to that cut name instead of climbing
// for ever (the first file is only used while the index is still 0).
TEST_F(WriterTest, SizeLimitOnANameThatLosesItsIndexToTheCutKeepsWritingTheCutName) {
    const std::string stem = dir.file(std::string(117 - dir.path().size() - 1, 'a'));
    ASSERT_EQ(stem.size(), 117u);
    ASSERT_EQ(configure("Log File=" + stem + ".\nLog MaxSize=100\nLog Level=5\n"), INI_FOUND);
    Days days;
    std::vector<std::string> expected = {enableLine("[DEBUG]")};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "line %d well past the limit", i), 0);
        expected.push_back(expectedLine("[DEBUG]", "line " + std::to_string(i) + " well past the limit"));
    }
    days.close();
    const std::string first = log_test::datedPath(days, stem, ".");
    const std::string cut = log_test::datedPath(days, stem, "_");
    ASSERT_EQ(cut.size(), 127u);
    std::vector<std::string> written =
        log_test::exists(first) ? maskedLines(first) : std::vector<std::string>();
    for (const std::string& line : maskedLines(cut)) written.push_back(line);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(maskedLines(cut).back(), expected.back());
}

std::vector<std::string> removedNames;
void collectRemoved(const char* path) { removedNames.push_back(path); }

// The day's log files in folder, by name.
std::vector<std::string> logFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("app_", 0) == 0) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A flood of logged requests must not fill the disk: a day keeps ten files,
// and each one deleted to make room is reported with its name.
TEST_F(WriterTest, KeepsTenFilesOfADayAndReportsEachOneItDeletes) {
    ASSERT_EQ(configure("Log File=" + dir.file("app.log") + "\nLog MaxSize=100\nLog Level=5\n"), INI_FOUND);
    removedNames.clear();
    qzlog_setRemovalNotice(collectRemoved);
    std::vector<std::string> seen;
    const std::string filler(120, 'x');
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(qzlog(QZLOG_DEBUG, 0, "line %d %s", i, filler.c_str()), 0);
        for (const std::string& name : logFilesIn(dir.path()))
            if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
        EXPECT_LE(logFilesIn(dir.path()).size(), 10u) << "after line " << i;
    }
    qzlog_setRemovalNotice(nullptr);
    ASSERT_GT(seen.size(), 10u);
    // The ones made first are the ones gone, in the order they were made.
    const std::vector<std::string> gone(seen.begin(), seen.end() - 10);
    EXPECT_EQ(removedNames, gone);
    for (const std::string& name : gone) EXPECT_FALSE(log_test::exists(name)) << name;
    EXPECT_EQ(logFilesIn(dir.path()).size(), 10u);
    EXPECT_TRUE(log_test::exists(seen.back()));
}

}  // namespace

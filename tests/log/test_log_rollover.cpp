#include "log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
}

}  // namespace

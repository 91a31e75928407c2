/*
 * Checks how composeLogFileName builds a dated file name from a base path, a date and an overflow
 * index. The date is passed in as plain numbers, so the results do not depend on the day of the
 * run, and each table row pairs one rule with the exact path it must give.
 */
#include "log_internal.h"

#include <gtest/gtest.h>

namespace {

struct FileNameCase {
    const char* label;
    const char* base;
    // Index 0 is the day's first file and adds nothing; higher ones add "_1" or "_12" without
    // padding, while month and day are padded to two digits.
    int year, month, day, index;
    const char* name;
};

TEST(LogFileName, PutsDateAndIndexBeforeTheLastDot) {
    const FileNameCase cases[] = {
        {"first file of a day", "/tmp/QZLog/app.log", 2025, 8, 26, 0, "/tmp/QZLog/app_20250826.log"},
        {"first overflow file", "/tmp/QZLog/app.log", 2025, 8, 26, 1, "/tmp/QZLog/app_20250826_1.log"},
        {"later overflow file", "/tmp/QZLog/app.log", 2025, 8, 26, 12, "/tmp/QZLog/app_20250826_12.log"},
        {"month and day padded", "/tmp/QZLog/app.log", 2026, 1, 5, 0, "/tmp/QZLog/app_20260105.log"},
        {"default name with its backslash", "C:\\QZLog.log", 2025, 8, 26, 0, "C:\\QZLog_20250826.log"},
        {"last dot inside a folder name", "/var/tmp/logs/svc.v2/app", 2025, 8, 26, 0,
         "/var/tmp/logs/svc_20250826.v2/app"},
        {"index also goes before a dot in a folder name", "/var/tmp/logs/svc.v2/app", 2025, 8, 26, 2,
         "/var/tmp/logs/svc_20250826_2.v2/app"},
        {"only the last of several dots counts", "/tmp/a.b/app.old.log", 2025, 8, 26, 1,
         "/tmp/a.b/app.old_20250826_1.log"},
        {"no dot: date appended, index never shown", "/var/tmp/plain", 2025, 8, 26, 3,
         "/var/tmp/plain_20250826"},
    };
    for (const FileNameCase& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(qzlog_internal::composeLogFileName(row.base, row.year, row.month, row.day, row.index),
                  row.name);
    }
}

}  // namespace

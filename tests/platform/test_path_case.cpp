// Letter case in adapter paths: the file system spells the path, the
// request only names it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "platform.h"
#include "test_support.h"

using korvidane_test::labelName;
using korvidane_test::TempDir;

namespace {

struct CaseRow {
    const char* label;
    const char* relative;
    // Beside TOOLKIT/SignPad.dylib; null for none.
    const char* alsoPresent;
    // Below the base; null: not resolved.
    const char* resolved;
};

void PrintTo(const CaseRow& row, std::ostream* out) { *out << row.label; }

class ResolvePathCase : public ::testing::TestWithParam<CaseRow> {};

TEST_P(ResolvePathCase, FindsTheOneEntryOfEachElement) {
    const CaseRow& row = GetParam();
    TempDir base;
    std::filesystem::create_directories(base.file("TOOLKIT"));
    base.write("TOOLKIT/SignPad.dylib", "x");
    if (row.alsoPresent != nullptr) base.write(std::string("TOOLKIT/") + row.alsoPresent, "x");
    char buffer[512] = "old";
    const bool found =
        platform_resolvePathIgnoringCase(base.path().c_str(), row.relative, buffer, sizeof buffer);
    EXPECT_EQ(found, row.resolved != nullptr);
    EXPECT_EQ(std::string(buffer), row.resolved != nullptr ? base.file(row.resolved) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ResolvePathCase,
    ::testing::Values(
        CaseRow{"ExactSpelling", "TOOLKIT/SignPad.dylib", nullptr, "TOOLKIT/SignPad.dylib"},
        CaseRow{"NameInCapitals", "TOOLKIT/SIGNPAD.dylib", nullptr, "TOOLKIT/SignPad.dylib"},
        CaseRow{"FolderAndNameInLowerCase", "toolkit/signpad.DYLIB", nullptr, "TOOLKIT/SignPad.dylib"},
        CaseRow{"MissingFile", "TOOLKIT/CardReader.dylib", nullptr, nullptr},
        CaseRow{"MissingFolder", "WEBATM/SignPad.dylib", nullptr, nullptr},
        CaseRow{"TwoMatchesChooseNone", "toolkit/signpad.dylib", "SIGNPAD.dylib", nullptr},
        CaseRow{"ExactSpellingWinsOverAnother", "TOOLKIT/SIGNPAD.dylib", "SIGNPAD.dylib",
                "TOOLKIT/SIGNPAD.dylib"},
        CaseRow{"DoubledSeparatorsSkipped", "toolkit//signpad.dylib", nullptr, "TOOLKIT/SignPad.dylib"}),
    labelName);

TEST(ResolvePathCaseLimits, PathThatDoesNotFitOrNullArgumentsResolveNothing) {
    TempDir base;
    std::filesystem::create_directories(base.file("TOOLKIT"));
    base.write("TOOLKIT/SignPad.dylib", "x");
    char small[8] = "old";
    EXPECT_FALSE(
        platform_resolvePathIgnoringCase(base.path().c_str(), "toolkit/signpad.dylib", small, sizeof small));
    EXPECT_STREQ(small, "");
    char buffer[512];
    EXPECT_FALSE(platform_resolvePathIgnoringCase(nullptr, "x", buffer, sizeof buffer));
    EXPECT_FALSE(platform_resolvePathIgnoringCase(base.path().c_str(), nullptr, buffer, sizeof buffer));
    EXPECT_FALSE(platform_resolvePathIgnoringCase(base.path().c_str(), "x", nullptr, 8));
}

}  // namespace

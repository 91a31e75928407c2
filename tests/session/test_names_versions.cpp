// The two checks that loading rests on: names from a request kept inside
// their folder, and the dotted version comparison.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "session_names.h"
#include "session_table.h"

using namespace korvidane_test;

namespace {

// Checks sanitize_file_name and checkVersion, each with a table of rows run through one
// parameterized body and, for the file names, two direct tests of the capacity limit. A row holds
// its input and the expected outcome, and labelName gives each instance its name. The name body
// copies the input into a fixed field, cleans it in place and compares both the text and the bytes
// behind it. The version body compares the return code and the exact console output. The rows
// share no state, so they can run in any order.
struct NameCase {
    const char* label;
    std::string input;
    std::string kept;
};

class SanitizeFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeFileName, KeepsTheNameInsideItsFolder) {
    const NameCase& row = GetParam();
    char field[KORVIDANE_NAME_FIELD_CAPACITY];
    // The field starts full of 'x', so a byte behind the name that neither call clears fails the
    // zero check at the end.
    std::memset(field, 'x', sizeof field);
    ArrayCopy(field, sizeof field, row.input.c_str());
    sanitize_file_name(field, sizeof field);
    EXPECT_EQ(std::string(field), row.kept);
    // Everything behind the name is zero up to the capacity.
    for (size_t i = row.kept.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], '\0') << i;
}

// Characters are dropped before the result is compared with "..": "./." loses its separator,
// becomes ".." and is emptied, while "../x" becomes "..x", which is no parent step and stays.
INSTANTIATE_TEST_SUITE_P(Names, SanitizeFileName,
                         ::testing::Values(NameCase{"PlainNameStays", "CardReader", "CardReader"},
                                           NameCase{"ParentStepLosesItsSeparator", "../x", "..x"},
                                           NameCase{"ParentAloneIsEmptied", "..", ""},
                                           NameCase{"ParentBuiltFromSeparatorsIsEmptied", "./.", ""},
                                           NameCase{"DotAloneStays", ".", "."},
                                           NameCase{"AllFourteenCharactersDropped", "a<>:\"/\\|?*;&$`'b",
                                                    "ab"},
                                           NameCase{"AbsolutePathBecomesOneName", "/etc/passwd", "etcpasswd"},
                                           NameCase{"BlanksAndDashesStay", "Sign Pad-2", "Sign Pad-2"},
                                           NameCase{"EmptyStaysEmpty", "", ""}),
                         labelName);

TEST(SanitizeFileNameLimits, ReadsNoFurtherThanItsCapacity) {
    char text[8] = {'a', '/', 'b', 'c', 'd', 'e', 'f', 'g'};  // no terminator inside
    // All eight bytes are text, so only the capacity can stop the read. Dropping '/' leaves seven
    // characters, and the byte this frees at the end must become the terminator.
    sanitize_file_name(text, sizeof text);
    EXPECT_EQ(std::string(text, 7), std::string("abcdefg"));
    EXPECT_EQ(text[7], '\0');
    // Nothing is compared here: the call only has to return on a null pointer.
    sanitize_file_name(nullptr, 8);
}

TEST(SanitizeFileNameLimits, ParentOfTwoDotsAfterDroppingIsEmptied) {
    char text[16] = "..";
    // With a capacity of 2 the terminator at text[2] lies outside what the function may look at,
    // so it must recognise ".." by length alone.
    sanitize_file_name(text, 2);
    EXPECT_STREQ(text, "");
}

// The result is 0 for equal versions, -1 when the minimum is below the actual version, 1 when it
// is above, 3 when the two cannot be compared and 61001 when either is null.
struct VersionCase {
    const char* label;
    const char* minimum;
    const char* actual;
    int32_t result;
    // The error line checkVersion prints, if any.
    std::string errorLine;
};

class CheckVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CheckVersion, ComparesDottedVersions) {
    const VersionCase& row = GetParam();
    const ScopedPrefix prefix("KorvidaneSession");
    int32_t result = 0;
    const std::string out = console([&] { result = checkVersion(row.minimum, row.actual); });
    EXPECT_EQ(result, row.result);
    // A row without an error line demands no output at all, so the null rows must return 61001
    // silently.
    EXPECT_EQ(out, row.errorLine.empty() ? "" : error(row.errorLine, ""));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CheckVersion,
    ::testing::Values(
        VersionCase{"EqualVersions", "1.3.23.1214", "1.3.23.1214", 0, ""},
        VersionCase{"MinimumBelow", "1.3.23.1213", "1.3.23.1214", -1, ""},
        VersionCase{"MinimumAbove", "1.3.23.1215", "1.3.23.1214", 1, ""},
        VersionCase{"ComparedAsNumbersNotTexts", "1.10.0.0", "1.9.0.0", 1, ""},
        VersionCase{"CommasReadAsDots", "1,3,23,1214", "1.3.23.1214", 0, ""},
        VersionCase{"FirstBlankDropped", "1.3. 23.1214", "1.3.23.1214", 0, ""},
        VersionCase{"EmptyPartsDropped", "1..2", "1.2", 0, ""},
        VersionCase{"TrailingTextOfAPartIgnored", "1.3abc", "1.3", 0, ""},
        VersionCase{"SignedPart", "-1.0", "0.0", -1, ""},
        VersionCase{"FewerParts", "1.3.23", "1.3.23.1214", 3, "both versions have different formats"},
        VersionCase{"ShortVersionAgainstDefaultMinimum", "0.0.0.0", "2.0", 3,
                    "both versions have different formats"},
        VersionCase{"PartWithoutDigits", "1.x", "1.2", 3, "invalid version format"},
        VersionCase{"ActualPartWithoutDigits", "1.2", "1.-", 3, "invalid version format"},
        VersionCase{"PartAbove32Bits", "1.2147483648", "1.0", 3, "version out of range"},
        VersionCase{"PartFarAbove64Bits", "1.0", "1.99999999999999999999999", 3, "version out of range"},
        VersionCase{"LargestPartFits", "1.2147483647", "1.2147483647", 0, ""},
        VersionCase{"NullMinimum", nullptr, "1.0", 61001, ""},
        VersionCase{"NullActual", "1.0", nullptr, 61001, ""}),
    labelName);

}  // namespace

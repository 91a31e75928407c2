#include "log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "test_support.h"

namespace {

using korvidane_test::TempDir;

const char kUntouched[] = "untouched";

struct ReadCase {
    const char* label;
    std::optional<std::string> profile;  // none: no file at all
    const char* section;
    const char* key;
    int capacity;
    int code;
    std::string value;  // the output afterwards
};

std::string withLineEnds(const std::string& text, const std::string& lineEnd) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

const std::string kLongValue(300, 'v');
const std::string kLongComment = "; " + std::string(600, 'c') + "\n";
// Exactly one header piece, so "[Log]" starts the next piece.
const std::string kFullPiece(255, 'p');

const ReadCase kReadCases[] = {
    {"header with blanks inside the brackets", "[  Log  ]\nLog Level=5\n", "Log", "Log Level", 256, INI_FOUND,
     "5"},
    {"header in lower case", "[log]\nLog Level=5\n", "Log", "Log Level", 256, INI_FOUND, "5"},
    {"header indented and followed by blanks", "  [Log] \t\nLog Level=5\n", "Log", "Log Level", 256,
     INI_FOUND, "5"},
    {"only the opening bracket is no header", "[Log\nLog Level=5\n", "Log", "Log Level", 256,
     INI_SECTION_MISSING, kUntouched},
    {"only the closing bracket is no header", "Log]\nLog Level=5\n", "Log", "Log Level", 256,
     INI_SECTION_MISSING, kUntouched},
    {"section name must match in full", "[Logging]\nLog Level=5\n", "Log", "Log Level", 256,
     INI_SECTION_MISSING, kUntouched},
    {"missing section", "[Other]\nLog Level=5\n", "Log", "Log Level", 256, INI_SECTION_MISSING, kUntouched},
    {"indented key", "[Log]\n  Log Level=5\n", "Log", "Log Level", 256, INI_FOUND, "5"},
    {"key in other letter case", "[Log]\nlog LEVEL=5\n", "Log", "Log Level", 256, INI_FOUND, "5"},
    {"blank before the equals sign belongs to the key", "[Log]\nLog Level =5\n", "Log", "Log Level", 256,
     INI_KEY_MISSING, ""},
    {"key must match in full", "[Log]\nLog Level Max=9\nLog=1\n", "Log", "Log Level", 256, INI_KEY_MISSING,
     ""},
    {"comment line is skipped", "[Log]\n;Log Level=1\nLog Level=5\n", "Log", "Log Level", 256, INI_FOUND,
     "5"},
    {"indented comment line is skipped", "[Log]\n   ;Log Level=1\n", "Log", "Log Level", 256, INI_KEY_MISSING,
     ""},
    {"value splits at the first equals sign", "[Log]\nLog File=a=b\n", "Log", "Log File", 256, INI_FOUND,
     "a=b"},
    {"double quotes and a trailing comment", "[Log]\nLog File=\"/tmp/QZLog/app.log\" ; the file\n", "Log",
     "Log File", 256, INI_FOUND, "/tmp/QZLog/app.log"},
    {"single quotes around a double quote", "[Log]\nLog File='say \"hi\"'\n", "Log", "Log File", 256,
     INI_FOUND, "say \"hi\""},
    {"unclosed quote comes back whole", "[Log]\nLog File=\"/tmp/open\n", "Log", "Log File", 256, INI_FOUND,
     "\"/tmp/open"},
    {"leading blank of the value is kept", "[Log]\nLog Level= 5\n", "Log", "Log Level", 256, INI_FOUND, " 5"},
    {"trailing blanks of the value are kept", "[Log]\nLog File=/tmp/a.log  \n", "Log", "Log File", 256,
     INI_FOUND, "/tmp/a.log  "},
    {"empty value is found", "[Log]\nLog MaxSize=\n", "Log", "Log MaxSize", 256, INI_FOUND, ""},
    {"last line without a line end", "[Log]\nLog Level=5", "Log", "Log Level", 256, INI_FOUND, "5"},
    {"first of two entries wins", "[Log]\nLog Level=5\nLog Level=3\n", "Log", "Log Level", 256, INI_FOUND,
     "5"},
    {"long comment in the section is passed over piece by piece", "[Log]\n" + kLongComment + "Log Level=5\n",
     "Log", "Log Level", 16, INI_FOUND, "5"},
    {"key of the next section is not found", "[Log]\nOther=1\n[Next]\nLog Level=5\n", "Log", "Log Level", 256,
     INI_KEY_MISSING, ""},
    {"header with an empty name ends the section", "[Log]\n[   ]\nLog Level=5\n", "Log", "Log Level", 256,
     INI_KEY_MISSING, ""},
    {"long line before the header", kLongComment + "[Log]\nLog Level=5\n", "Log", "Log Level", 256, INI_FOUND,
     "5"},
    {"rest of a line past 255 characters is a line of its own", kFullPiece + "[Log]\nLog Level=5\n", "Log",
     "Log Level", 256, INI_FOUND, "5"},
    {"long value fits a large output", "[Log]\nLog File=" + kLongValue + "\n", "Log", "Log File", 512,
     INI_FOUND, kLongValue},
    {"line read in pieces of the output's size", "[Log]\nLog File=/tmp/abcdefghij.log\n", "Log", "Log File",
     16, INI_FOUND, "/tmp/a"},
    {"missing file", std::nullopt, "Log", "Log Level", 256, INI_FILE_UNREADABLE, kUntouched},
    {"no capacity", "[Log]\nLog Level=5\n", "Log", "Log Level", 0, INI_KEY_MISSING, kUntouched},
    {"room for the terminator only", "[Log]\nLog Level=5\n", "Log", "Log Level", 1, INI_KEY_MISSING, ""},
    {"null key", "[Log]\nLog Level=5\n", "Log", nullptr, 256, INI_KEY_MISSING, kUntouched},
};

class IniReaderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(IniReaderTest, ReadsOneValue) {
    const std::string lineEnd = GetParam();
    TempDir dir;
    for (const ReadCase& row : kReadCases) {
        SCOPED_TRACE(row.label);
        const std::string path = row.profile ? dir.write("profile.ini", withLineEnds(*row.profile, lineEnd))
                                             : dir.file("absent.ini");
        char output[600];
        std::memcpy(output, kUntouched, sizeof kUntouched);
        EXPECT_EQ(GetIniProfileString(row.section, row.key, output, row.capacity, path.c_str()), row.code);
        EXPECT_EQ(std::string(output), row.value);
    }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, IniReaderTest, ::testing::Values("\n", "\r\n"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "\n" ? "LineFeed" : "CarriageReturnLineFeed";
                         });

TEST(IniReader, NullPathOrOutputIsRefusedWithoutCrashing) {
    TempDir dir;
    const std::string path = dir.write("profile.ini", "[Log]\nLog Level=5\n");
    char output[16];
    std::memcpy(output, kUntouched, sizeof kUntouched);
    EXPECT_EQ(GetIniProfileString("Log", "Log Level", output, sizeof output, nullptr), INI_FILE_UNREADABLE);
    EXPECT_STREQ(output, kUntouched);
    EXPECT_EQ(GetIniProfileString("Log", "Log Level", nullptr, 16, path.c_str()), INI_KEY_MISSING);
}

struct NumberCase {
    const char* label;
    const char* section;
    const char* key;
    int number;
};

TEST(IniReader, ReadsTheLeadingNumberOfAValue) {
    TempDir dir;
    const std::string path = dir.write("profile.ini",
                                       "[Log]\n"
                                       "Level=5\n"
                                       "Lead= 7\n"
                                       "Signed=-12abc\n"
                                       "Empty=\n"
                                       "Word=abc\n"
                                       "Quoted=\"42\"\n"
                                       "Huge=99999999999\n");
    const NumberCase cases[] = {
        {"plain number", "Log", "Level", 5},
        {"leading blank skipped", "Log", "Lead", 7},
        {"sign and trailing text", "Log", "Signed", -12},
        {"empty value", "Log", "Empty", 0},
        {"no digits", "Log", "Word", 0},
        {"quotes removed first", "Log", "Quoted", 42},
        {"too large for an int", "Log", "Huge", INT_MAX},
        {"missing key", "Log", "Absent", 0},
        {"missing section", "Other", "Level", 0},
    };
    for (const NumberCase& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(GetIniProfileInt(row.section, row.key, path.c_str()), row.number);
    }
    EXPECT_EQ(GetIniProfileInt("Log", "Level", dir.file("absent.ini").c_str()), 0);
}

}  // namespace

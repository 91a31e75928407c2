// Reading the certificate file: carriage returns go, everything else stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console_expect.h"
#include "service.h"

using korvidane_test::LineNumbers;
using korvidane_test::masked;
using korvidane_test::normal;

namespace {

struct FileCase {
    const char* label;
    std::string content;
    std::string expected;
};

const FileCase kFiles[] = {
    {"CR LF line ends become LF", "-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\n",
     "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
    {"LF line ends stay", "a\nb\n", "a\nb\n"},
    {"lone carriage returns go too", "a\rb\r\rc", "abc"},
    {"an empty file gives the empty text", "", ""},
    {"bytes beyond ASCII and NUL stay", std::string("\xc3\xa9\0z", 4), std::string("\xc3\xa9\0z", 4)},
};

TEST(CertificateFile, ReadFileAppendsTheContentWithoutCarriageReturns) {
    korvidane_test::TempDir dir;
    for (const FileCase& c : kFiles) {
        std::string out = "kept:";
        EXPECT_EQ(KorvidaneReadFile(dir.write("data.dat", c.content).c_str(), out), KORVIDANE_READ_OK)
            << c.label;
        EXPECT_EQ(out, "kept:" + c.expected) << c.label;
    }
}

TEST(CertificateFile, ReadFileOfNoReadableFileLeavesTheTextAlone) {
    korvidane_test::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.dat"));
    const std::string folder = dir.file("folder.dat");
    struct Case {
        const char* label;
        const char* path;
    } cases[] = {
        {"a missing file", "/nonexistent/korvidane/data.dat"},
        {"a null path", nullptr},
        {"a folder opens but cannot be read", folder.c_str()},
    };
    for (const Case& c : cases) {
        std::string out = "kept";
        EXPECT_EQ(KorvidaneReadFile(c.path, out), KORVIDANE_READ_UNOPENABLE) << c.label;
        EXPECT_EQ(out, "kept") << c.label;
    }
}

TEST(CertificateFile, ParseCertGivesAndPrintsTheText) {
    korvidane_test::ScopedPrefix prefix("CertTest");
    korvidane_test::TempDir dir;
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.write("data.dat", c.content);
        korvidane_test::StdoutCapture capture;
        std::optional<std::string> text = KorvidaneParseCert(path);
        std::string printed = masked(capture.take(), LineNumbers::Kept);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.expected);
        // The console prints the text up to a NUL byte, as every line does.
        EXPECT_EQ(printed, normal("CertTest", "KorvidaneParseCert cert: ", c.expected.c_str()));
    }
}

TEST(CertificateFile, ParseCertOfNoReadableFileGivesNothingAndPrintsNothing) {
    korvidane_test::TempDir missing, folder;
    std::filesystem::create_directory(folder.file("data.dat"));
    const struct {
        const char* label;
        std::string path;
    } cases[] = {{"a missing data.dat", missing.file("data.dat")},
                 {"a folder named data.dat", folder.file("data.dat")}};
    for (const auto& c : cases) {
        korvidane_test::StdoutCapture capture;
        EXPECT_FALSE(KorvidaneParseCert(c.path).has_value()) << c.label;
        EXPECT_EQ(capture.take(), "") << c.label;
    }
}

}  // namespace

// Files, paths and libraries on real files in temporary folders.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "console_expect.h"
#include "files.h"
#include "util_test_hooks.h"

using namespace korvidane_test;

namespace {

// The prefix ends at the first "/./" if there is one, which is why "/a/./b/./prog" gives "/a";
// otherwise it ends at the last slash. The dot in "X.app" is no dot folder. A path whose only
// slash is its first character stays whole.
TEST(ExecutableFolder, CutsAtDotFolderOrLastSlash) {
    struct Row {
        const char* path;
        const char* folder;
    } rows[] = {
        {"/Applications/X.app/Contents/MacOS/prog", "/Applications/X.app/Contents/MacOS"},
        {"/Users/u/bin/./prog", "/Users/u/bin"},
        {"/a/./b/./prog", "/a"},
        {"/prog1", "/prog1"},
        {"/usr/bin/", "/usr/bin"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(std::string(row.path, executableFolderLength(row.path)), row.folder) << row.path;
}

// The path the fake system source reports next; null stands for a system
// that cannot tell the path at all.
const char* fakePath = "";
// Stands in for the system call: 0 with the path copied, or -1 on failure. Both failures leave the
// buffer alone. Only a path that is too long also stores the size it needs, so the size is all
// that tells the two apart.
int reportFakePath(char* buffer, uint32_t* size) {
    if (fakePath == nullptr) return -1;
    // Counts the terminator too, so a path that passes the check below fits the strcpy.
    const uint32_t needed = static_cast<uint32_t>(std::strlen(fakePath) + 1);
    if (needed > *size) {
        *size = needed;
        return -1;
    }
    std::strcpy(buffer, fakePath);
    return 0;
}

class ExecutePathTest : public ::testing::Test {
protected:
    // The source set by a test outlives that test, so it is taken out again here. Otherwise the
    // fake path could reach the test that expects the real folder of this program.
    void TearDown() override { setExecutablePathSource(nullptr); }
};

TEST_F(ExecutePathTest, FolderOrWarning) {
    // 606 characters, or 607 bytes with the terminator, more than the buffer offered to the
    // source.
    const std::string tooLong = "/" + std::string(600, 'd') + "/prog";
    // The rows "/prog1" and "/prog" mark the shortest path accepted: six characters give a folder,
    // while five give the same warning as a path that the system does not know.
    struct Row {
        const char* label;
        const char* path;
        std::optional<std::string> folder;
        std::string console;
    } rows[] = {
        {"app bundle", "/Applications/X.app/Contents/MacOS/prog", "/Applications/X.app/Contents/MacOS", ""},
        {"dot folder", "/Users/u/bin/./prog", "/Users/u/bin", ""},
        {"only the first slash", "/prog1", "/prog1", ""},
        {"five characters", "/prog", std::nullopt, warning("P", "getExecutePath: ", "Unknow error")},
        {"longer than the buffer", tooLong.c_str(), std::nullopt,
         warning("P", "getExecutePath: ", "Buffer too small")},
        {"path unknown to the system", nullptr, std::nullopt,
         warning("P", "getExecutePath: ", "Unknow error")},
    };
    // The expected warnings are built with the same "P", so the prefix has to be in place before
    // the first call.
    korvidane_test::ScopedPrefix prefix("P");
    setExecutablePathSource(reportFakePath);
    for (const Row& row : rows) {
        // Must be set before the call below, since the source reads it at the time it is asked.
        fakePath = row.path;
        std::optional<std::string> folder;
        EXPECT_EQ(console([&] { folder = taken(getExecutePath()); }), row.console) << row.label;
        EXPECT_EQ(folder, row.folder) << row.label;
    }
}

TEST_F(ExecutePathTest, SystemSourceGivesThisProgramsFolder) {
    // On Linux this link names the running executable, which gives an expected value that does not
    // depend on getExecutePath.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(taken(getExecutePath()), self);
}

TEST(CopyPath, FolderUnderTmp) {
    // Longer than the path buffer can take. The expected path has 4095 characters: 5 for "/tmp/"
    // and 4090 of the name, which leaves one byte of 4096 for the terminator.
    const std::string longName(5000, 'n');
    struct Row {
        const char* label;
        const char* name;
        std::string path;
    } rows[] = {
        {"process name", "OSKENAKorvidane", "/tmp/OSKENAKorvidane"},
        {"null name", nullptr, "/tmp"},
        {"name cut to the buffer", longName.c_str(), "/tmp/" + std::string(4095 - 5, 'n')},
    };
    for (const Row& row : rows) EXPECT_EQ(taken(getCopyPath(row.name)), row.path) << row.label;
}

TEST(FileExist, AnyObjectTheProcessCanExamine) {
    korvidane_test::TempDir dir;
    const std::string file = dir.write("f", "x");
    const std::string missing = dir.file("missing");
    // The function answers for any kind of object, so a folder counts as existing too. Null is
    // answered with false.
    struct Row {
        const char* label;
        const char* path;
        bool exists;
    } rows[] = {{"file", file.c_str(), true},
                {"folder", dir.path().c_str(), true},
                {"missing", missing.c_str(), false},
                {"null", nullptr, false}};
    for (const Row& row : rows) EXPECT_EQ(isFileExist(row.path), row.exists) << row.label;
}

TEST(ReadFile, WholeContent) {
    korvidane_test::TempDir dir;
    const std::string longLine(1200, 'L');
    std::string manyLines;
    // 40 lines of 101 bytes make 4040 bytes. Each line has another letter than the one before, so
    // a lost or repeated line changes the text.
    for (int i = 0; i < 40; ++i) manyLines += std::string(100, char('a' + i % 26)) + "\n";
    // In the NUL row, "ab\0cd\nef\n", the first line is kept only up to its NUL and the second is
    // kept whole: "ab" and "ef\n" join to "abef\n". An empty file gives no text at all, not an
    // empty one.
    struct Row {
        const char* label;
        std::string content;
        std::optional<std::string> text;
    } rows[] = {
        {"one short line", "hello\n", "hello\n"},
        {"no final line end", "a\nb", "a\nb"},
        {"1200 characters in one line", longLine, longLine},
        {"many lines", manyLines, manyLines},
        {"NUL ends its piece only", std::string("ab\0cd\nef\n", 9), "abef\n"},
        {"empty file", "", std::nullopt},
    };
    for (const Row& row : rows) {
        const std::string path = dir.write("f.txt", row.content);
        std::optional<std::string> text;
        // No message is expected for any row, so an empty file gives its null silently, unlike the
        // failures in the next test.
        EXPECT_EQ(console([&] { text = taken(readFile(path.c_str(), "r")); }), "") << row.label;
        EXPECT_EQ(text, row.text) << row.label;
    }
}

TEST(ReadFile, FailuresAreReported) {
    korvidane_test::TempDir dir;
    const std::string file = dir.write("f.txt", "x");
    const std::string missing = dir.file("missing.txt");
    struct Row {
        const char* label;
        const char* path;
        const char* mode;
        std::string console;
    } rows[] = {
        {"null path", nullptr, "r", error(kNoPrefix, "Parameter inputPath is null at  Tool:", "N")},
        {"null mode", file.c_str(), nullptr, warning(kNoPrefix, "inputMode is empty", "")},
        {"empty mode", file.c_str(), "", warning(kNoPrefix, "inputMode is empty", "")},
        {"missing file", missing.c_str(), "r", warning(kNoPrefix, "Read file pointer is null", "")},
    };
    for (const Row& row : rows) {
        // A value other than null that is never dereferenced: the check for null below can pass
        // only if readFile really returned null.
        char* text = reinterpret_cast<char*>(1);
        EXPECT_EQ(console([&] { text = readFile(row.path, row.mode); }), row.console) << row.label;
        EXPECT_EQ(text, nullptr) << row.label;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through the macros tested above, Clang through __has_feature. That
// query sits in an #if of its own, because a preprocessor that does not know it could not parse
// it.
#define KORVIDANE_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVIDANE_UNDER_SANITIZER 1
#endif
#endif

#ifndef KORVIDANE_UNDER_SANITIZER
// Address space of this process now, in bytes.
size_t addressSpaceInUse() {
    // The first number in statm is the total size of the process's address space, counted in
    // pages; with pages of 4096 bytes, 1000 of them are 4,096,000 bytes.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Ends the process: 0 when readFile gave null with 32 MiB of address space
// to spare, 1 when it gave a text.
[[noreturn]] void readUnderAddressLimit(const std::string& path) {
    // Measured at run time, because the limit covers what is already mapped as well. The 32 MiB on
    // top are half the size of the file that is read.
    const rlim_t limit = addressSpaceInUse() + (32u << 20);
    const struct rlimit cap = {limit, limit};
    // The limit holds for the whole process and for the rest of its life here, so this function
    // belongs in a child process, not in the test program itself.
    setrlimit(RLIMIT_AS, &cap);
    char* text = nullptr;
    console([&] { text = readFile(path.c_str(), "r"); });
    // Leaves without running destructors or exit handlers, and passes the result on as the exit
    // status that the test compares.
    _exit(text == nullptr ? 0 : 1);
}
#endif

// A file too large for the memory left to the process: the read must give
// up with null rather than throw out of the module.
TEST(ReadFile, FileLargerThanTheMemoryLeftGivesNull) {
#ifdef KORVIDANE_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory cannot live under an address-space limit";
#else
    korvidane_test::TempDir dir;
    // 64 MiB, twice the room left under the limit. It is written before the limit is set.
    const std::string path = dir.write("big.txt", std::string(64u << 20, 'x'));
    // EXPECT_EXIT runs the call in a child process, so the limit does not touch the tests that
    // follow.
    EXPECT_EXIT(readUnderAddressLimit(path), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(CopyFile, CopiesOnlyOntoNothing) {
    korvidane_test::TempDir dir;
    const std::string source = dir.write("lib.so", "library bytes");
    const std::string existing = dir.write("existing.so", "keep me");
    const std::string fresh = dir.file("copy.so");
    const std::string missing = dir.file("missing.so");
    const std::string other = dir.file("other.so");
    // The rows run in order and share files. By the time of the null source row, "copy.so" exists
    // already, and still EINVAL is expected, not EEXIST: the null argument is reported ahead of
    // the existing destination.
    struct Row {
        const char* label;
        const char* from;
        const char* to;
        bool copied;
        std::string console;
    } rows[] = {
        {"new destination", source.c_str(), fresh.c_str(), true, ""},
        {"existing destination", source.c_str(), existing.c_str(), false,
         error(kNoPrefix, "Copyfile failed: ", std::strerror(EEXIST))},
        {"missing source", missing.c_str(), other.c_str(), false,
         error(kNoPrefix, "Copyfile failed: ", std::strerror(ENOENT))},
        {"null source", nullptr, fresh.c_str(), false,
         error(kNoPrefix, "Copyfile failed: ", std::strerror(EINVAL))},
    };
    for (const Row& row : rows) {
        // Starts as the opposite of the expected value, so the check fails if the call inside the
        // lambda is not reached.
        bool copied = !row.copied;
        EXPECT_EQ(console([&] { copied = Korvidane_CopyFile(row.from, row.to); }), row.console) << row.label;
        EXPECT_EQ(copied, row.copied) << row.label;
    }
    // The return values alone would not show a copy with wrong content or a refused destination
    // that was emptied first, so both files are read back.
    EXPECT_EQ(dir.read("copy.so"), "library bytes");
    EXPECT_EQ(dir.read("existing.so"), "keep me");
}

TEST(DeleteFile, RemovesOnce) {
    korvidane_test::TempDir dir;
    const std::string copy = dir.write("copy.so", "x");
    const std::string missing = dir.file("missing.so");
    // The order matters: the second row finds the file already removed by the first. A file that
    // is not there gives false without a message; only a null path is reported.
    struct Row {
        const char* label;
        const char* path;
        bool removed;
        std::string console;
    } rows[] = {
        {"existing copy", copy.c_str(), true, ""},
        {"same copy again", copy.c_str(), false, ""},
        {"missing file", missing.c_str(), false, ""},
        {"null path", nullptr, false, error(kNoPrefix, "Parameter inputFilePath is null at  Tool:", "N")},
    };
    for (const Row& row : rows) {
        bool removed = !row.removed;
        EXPECT_EQ(console([&] { removed = deleteFile(row.path); }), row.console) << row.label;
        EXPECT_EQ(removed, row.removed) << row.label;
    }
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST(FreeLibrary, NullAndRealLibrary) {
    // The math library serves as a real handle. The test does not close it itself, as the second
    // row hands it to CP_FreeLibrary; it must not be used after the loop.
    void* library = dlopen("libm.so.6", RTLD_LAZY);
    ASSERT_NE(library, nullptr) << dlerror();
    struct Row {
        const char* label;
        void* handle;
        std::string console;
    } rows[] = {
        {"null handle", nullptr, warning(kNoPrefix, "FreeLibrary: ", "NULL")},
        {"loaded library", library, ""},
    };
    for (const Row& row : rows) {
        bool freed = false;
        EXPECT_EQ(console([&] { freed = CP_FreeLibrary(row.handle); }), row.console) << row.label;
        // Both rows expect true: a null handle brings a warning but does not count as a failure.
        EXPECT_TRUE(freed) << row.label;
    }
}

TEST(PrivateFolder, OnlyARealFolderNobodyElseCanWrite) {
    korvidane_test::TempDir dir;
    // The mode is set by chmod because mkdir filters its mode through the umask: with a umask of
    // 022, a folder asked for as 0777 would come out as 0755 and pass the check.
    const auto folderWithMode = [&](const char* name, mode_t mode) {
        const std::string path = dir.file(name);
        mkdir(path.c_str(), 0700);
        chmod(path.c_str(), mode);
        return path;
    };
    const std::string own = folderWithMode("own", 0700);
    // Others may read a private folder; only the write bits of group and others count. 0755 has
    // neither of them, while 0770 has the one for the group.
    const std::string readable = folderWithMode("readable", 0755);
    const std::string everyone = folderWithMode("everyone", 0777);
    const std::string group = folderWithMode("group", 0770);
    // The sticky bit keeps users from removing each other's entries, but anyone can still add
    // some, so the folder is refused.
    const std::string sticky = folderWithMode("sticky", 01777);
    // The target is the 0700 folder accepted in the first row, so only the link itself can be the
    // reason for the refusal.
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    const std::string file = dir.write("file", "x");
    const std::string missing = dir.file("missing");
    struct Row {
        const char* label;
        const char* path;
        bool isPrivate;
    } rows[] = {
        {"0700 folder", own.c_str(), true},
        {"0755 folder", readable.c_str(), true},
        {"0777 folder", everyone.c_str(), false},
        {"0770 folder", group.c_str(), false},
        {"sticky shared folder", sticky.c_str(), false},
        {"link to a private folder", link.c_str(), false},
        {"plain file", file.c_str(), false},
        {"missing path", missing.c_str(), false},
        {"null path", nullptr, false},
    };
    for (const Row& row : rows) EXPECT_EQ(isPrivateFolder(row.path), row.isPrivate) << row.label;
}

TEST(PrivateFolder, MakeCreatesMissingFolderPrivateAndChecksExisting) {
    korvidane_test::TempDir dir;
    const std::string existingOpen = dir.file("open");
    mkdir(existingOpen.c_str(), 0700);
    chmod(existingOpen.c_str(), 0777);
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(dir.path().c_str(), link.c_str()), 0);
    const std::string fresh = dir.file("fresh");
    // The folder "none" is never created, and only the last part of a path is made, so this must
    // fail.
    const std::string noParent = dir.file("none/fresh");
    struct Row {
        const char* label;
        const char* path;
        bool isPrivate;
    } rows[] = {
        {"missing folder is created", fresh.c_str(), true},
        {"created folder again", fresh.c_str(), true},
        {"existing open folder stays refused", existingOpen.c_str(), false},
        {"link is refused", link.c_str(), false},
        {"missing parent", noParent.c_str(), false},
        {"null path", nullptr, false},
    };
    // Runs in order: the second row meets the folder that the first one made and must accept it.
    for (const Row& row : rows) EXPECT_EQ(makePrivateFolder(row.path), row.isPrivate) << row.label;
    struct stat info;
    ASSERT_EQ(lstat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(existingOpen.c_str(), &info), 0);
    // A refused folder keeps its mode; it is not quietly tightened to 0700.
    EXPECT_EQ(info.st_mode & 07777, 0777u);
}

}  // namespace

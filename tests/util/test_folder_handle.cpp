// Private folders held by descriptor: which folders pass the check, and
// that what is used afterwards is the folder that was checked, whatever
// happens to its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "folder_handle.h"
#include "test_support.h"

using korvidane_test::labelName;
using korvidane_test::readAll;
using korvidane_test::TempDir;

namespace {

enum class Layout { Private, WorldWritable, GroupWritable, LinkToPrivate, PlainFile, Missing };

struct FolderCase {
    // Kept to letters, since googletest allows only ASCII letters, digits and underscores in the
    // names of parameterized tests.
    const char* label;
    Layout layout;
    bool opened;
};

// googletest finds this by argument type and prints the label in messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.label; }

class PrivateFolder : public ::testing::TestWithParam<FolderCase> {
protected:
    // Each test gets its own fixture and so an empty root, which lets the layouts reuse the same
    // two names.
    TempDir root;

    // Lays out root/folder as the row says; returns its path.
    std::string prepare(Layout layout) const {
        const std::string folder = root.file("folder");
        const std::string real = root.file("real");
        // Made for every layout, though only the link points to it. It is private itself, so a
        // refusal there comes from the link alone.
        mkdir(real.c_str(), 0700);
        switch (layout) {
        case Layout::Private:
            mkdir(folder.c_str(), 0700);
            break;
        case Layout::WorldWritable:
            mkdir(folder.c_str(), 0700);
            // chmod is not subject to the umask, which could take the write bits out of the mode
            // given to mkdir.
            chmod(folder.c_str(), 0777);
            break;
        case Layout::GroupWritable:
            mkdir(folder.c_str(), 0700);
            chmod(folder.c_str(), 0770);
            break;
        case Layout::LinkToPrivate:
            symlink(real.c_str(), folder.c_str());
            break;
        case Layout::PlainFile:
            root.write("folder", "x");
            break;
        case Layout::Missing:
            break;
        }
        return folder;
    }
};

TEST_P(PrivateFolder, OpensOnlyARealFolderThatNobodyElseMayChange) {
    const FolderCase& row = GetParam();
    const std::string folder = prepare(row.layout);
    const int handle = openPrivateFolder(folder.c_str());
    EXPECT_EQ(handle >= 0, row.opened);
    // A successful open hands over a descriptor that the caller has to close.
    if (handle >= 0) close(handle);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PrivateFolder,
                         ::testing::Values(FolderCase{"PrivateFolder", Layout::Private, true},
                                           FolderCase{"WorldWritable", Layout::WorldWritable, false},
                                           FolderCase{"GroupWritable", Layout::GroupWritable, false},
                                           FolderCase{"LinkToAPrivateFolder", Layout::LinkToPrivate, false},
                                           FolderCase{"PlainFile", Layout::PlainFile, false},
                                           FolderCase{"Missing", Layout::Missing, false}),
                         labelName);

TEST(PrivateFolderHandle, MissingFolderIsMadePrivate) {
    TempDir root;
    const std::string folder = root.file("made");
    const int handle = makePrivateFolderHandle(folder.c_str());
    ASSERT_GE(handle, 0);
    close(handle);
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(openPrivateFolder(nullptr), -1);
    EXPECT_EQ(makePrivateFolderHandle(nullptr), -1);
}

TEST(PrivateFolderHandle, ExistingFolderOpenToOthersIsNotMadeOver) {
    TempDir root;
    const std::string folder = root.file("open");
    mkdir(folder.c_str(), 0700);
    // The folder is refused, not repaired: asking to make a folder does not change the mode of one
    // that is already there.
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(makePrivateFolderHandle(folder.c_str()), -1);
}

TEST(PrivateFolderHandle, EntriesReachTheCheckedFolderEvenAfterASwap) {
    TempDir root;
    const std::string folder = root.file("copies");
    const int handle = makePrivateFolderHandle(folder.c_str());
    ASSERT_GE(handle, 0);
    // Someone moves the checked folder away and puts another in its place.
    std::filesystem::rename(folder, root.file("moved"));
    // Takes over the old name, so a write that went by name would land here and the check for an
    // empty folder would fail.
    mkdir(folder.c_str(), 0777);
    char entry[256];
    // The path leads through the descriptor under /proc/self/fd, not through the folder's name, so
    // the rename does not affect it.
    ASSERT_TRUE(folderEntryPath(handle, "file", entry, sizeof entry));
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before it is read back. The handle must still be open here, since the path depends on it.
    std::ofstream(entry) << "kept";
    close(handle);
    EXPECT_EQ(readAll(root.file("moved/file")), "kept");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(PrivateFolderHandle, EntryPathThatDoesNotFitIsRefused) {
    // "/proc/self/fd/3/" takes 16 characters and the long name 18, so 35 bytes are needed with the
    // terminator and 24 are there. The name "a" needs only 18.
    char entry[24] = "old";
    EXPECT_FALSE(folderEntryPath(3, "a-rather-long-name", entry, sizeof entry));
    // A refusal empties the buffer, so a caller that overlooks the result does not go on with an
    // old path.
    EXPECT_STREQ(entry, "");
    // Filled again, so that the next check shows this refusal clearing the buffer and not the one
    // before.
    std::snprintf(entry, sizeof entry, "old");
    EXPECT_FALSE(folderEntryPath(-1, "a", entry, sizeof entry));
    EXPECT_STREQ(entry, "");
    EXPECT_FALSE(folderEntryPath(3, nullptr, entry, sizeof entry));
    EXPECT_FALSE(folderEntryPath(3, "a", nullptr, 8));
    // The expected text follows from the number alone; the test opens no folder as descriptor 3.
    EXPECT_TRUE(folderEntryPath(3, "a", entry, sizeof entry));
    EXPECT_STREQ(entry, "/proc/self/fd/3/a");
}

}  // namespace

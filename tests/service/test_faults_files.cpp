// Files the service meets at its fixed places: a copy folder it cannot use,
// and a logging profile whose log file is in a folder that does not exist.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "test_faults_support.h"

using namespace korvidane_fault_test;

namespace {

const std::string kListReaders = "Korvidane Virtual Reader 1\nKorvidane Virtual Reader 2";

// How the copy folder is spoilt before the service starts.
enum class Spoilt { Unwritable, LinkToAnotherFolder, OwnedByAnotherUser };

// Spoils the copy folder for one test. A root user writes through any
// mode, so for root the folder is made unwritable by mounting it read-only,
// in a mount namespace of this test process that the service inherits.
class SpoiltCopyFolder {
public:
    explicit SpoiltCopyFolder(Spoilt how) {
        switch (how) {
        case Spoilt::Unwritable:
            ready_ = makeUnwritable();
            break;
        case Spoilt::LinkToAnotherFolder:
            fs::create_directory_symlink(elsewhere_.path(), kCopyFolder);
            ready_ = true;
            break;
        case Spoilt::OwnedByAnotherUser:
            mkdir(kCopyFolder.c_str(), 0700);
            ready_ = chown(kCopyFolder.c_str(), kOtherUser, kOtherUser) == 0;
            break;
        }
    }
    ~SpoiltCopyFolder() {
        if (mounted_) umount2(kCopyFolder.c_str(), MNT_DETACH);
    }
    SpoiltCopyFolder(const SpoiltCopyFolder&) = delete;
    SpoiltCopyFolder& operator=(const SpoiltCopyFolder&) = delete;

    bool ready() const { return ready_; }
    // The folder the link points to.
    const std::string& elsewhere() const { return elsewhere_.path(); }

    static constexpr uid_t kOtherUser = 4242;

private:
    bool makeUnwritable() {
        mkdir(kCopyFolder.c_str(), 0700);
        if (geteuid() != 0) return chmod(kCopyFolder.c_str(), 0500) == 0;
        mounted_ = unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount(kCopyFolder.c_str(), kCopyFolder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return mounted_ &&
               mount(nullptr, kCopyFolder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }

    korvidane_test::TempDir elsewhere_;
    bool ready_ = false;
    bool mounted_ = false;
};

std::string workingCopyOf(const std::string& session) {
    return kCopyFolder + "/CardReader-" + session + ".dylib";
}

struct CopyFolderCase {
    const char* label;
    Spoilt spoilt;
    // Whether the copy folder is refused before a copy is tried.
    bool copyFolderRefused;
    // Whether the logging profile's folder (the same) is refused too.
    bool profileRefused;
};

class UnusableCopyFolder : public ::testing::TestWithParam<CopyFolderCase> {};

TEST_P(UnusableCopyFolder, SessionsRunOnTheInstalledAdapterAndNothingIsWrittenThere) {
    const CopyFolderCase& row = GetParam();
    const FreshCopyFolder fresh;
    const SpoiltCopyFolder spoilt(row.spoilt);
    if (!spoilt.ready()) GTEST_SKIP() << "this user cannot spoil the copy folder that way";
    ServiceProcess service;
    // Start-up has printed its lines once the service serves.
    EXPECT_EQ(static_cast<bool>(inOrder(service.lines(),
                                        {warningLine("Log profile folder is not private: ", kCopyFolder)})),
              row.profileRefused);

    const auto opened = pageReply(service, kEcho);
    ASSERT_EQ(opened.count("SessionID"), 1u);
    EXPECT_EQ(opened.at("result"), "0");
    const std::string session = opened.at("SessionID");
    EXPECT_EQ(pageReply(service, onSession(session, "ListReaders")).at("result"), kListReaders);
    const std::string refused = warningLine("Copy folder is not private: ", kCopyFolder);
    EXPECT_TRUE(
        inOrder(service.lines(),
                {row.copyFolderRefused ? refused : normalLine("Copy adapter: ", workingCopyOf(session)),
                 warningLine("Copy adapter state: ", "Fail"), normalLine("Origin adapter: ", "Active")}));
    EXPECT_TRUE(pageReply(service, onSession(session, "KorvidaneClose")).empty());
    EXPECT_TRUE(service.printed(normalLine("Delete adapter state: ", "Skip")));
    EXPECT_TRUE(fs::exists(fs::path(service.folder()) / "WEBATM" / "CardReader.dylib"));

    EXPECT_EQ(service.stop(), 0);
    EXPECT_TRUE(workingCopies().empty());
    EXPECT_TRUE(fs::is_empty(spoilt.elsewhere()));
    if (row.spoilt == Spoilt::OwnedByAnotherUser) {
        struct stat info;
        ASSERT_EQ(lstat(kCopyFolder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, SpoiltCopyFolder::kOtherUser);
    }
}

INSTANTIATE_TEST_SUITE_P(CopyFolders, UnusableCopyFolder,
                         ::testing::Values(CopyFolderCase{"unwritable", Spoilt::Unwritable, false, false}),
                         korvidane_test::labelName);

// A /tmp of this test's own (a tmpfs in a mount namespace the service
// inherits), so that taking the shared copy folder disturbs no other
// program on the machine.
class PrivateTmp {
public:
    PrivateTmp() {
        mounted_ = unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
    }
    ~PrivateTmp() {
        if (mounted_) umount2("/tmp", MNT_DETACH);
    }
    PrivateTmp(const PrivateTmp&) = delete;
    PrivateTmp& operator=(const PrivateTmp&) = delete;
    bool mounted() const { return mounted_; }

private:
    bool mounted_ = false;
};

// How another account has taken the copy folder.
enum class Taken { LinkToAnotherFolder, OwnedByAnotherUser, MadeOpenByNobody };

struct TakenCase {
    const char* label;
    Taken taken;
    // Whether the session's runtime folder (XDG_RUNTIME_DIR) is set.
    bool runtimeFolder;
};

class TakenCopyFolder : public ::testing::TestWithParam<TakenCase> {};

bool takeAsNobody() {
    const pid_t child = fork();
    if (child == 0)
        _exit(setgid(65534) == 0 && setuid(65534) == 0 && mkdir(kCopyFolder.c_str(), 0777) == 0 &&
                      chmod(kCopyFolder.c_str(), 0777) == 0
                  ? 0
                  : 1);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_P(TakenCopyFolder, SessionsGetWorkingCopiesInAPrivateFolderOfTheUsersOwn) {
    const TakenCase& row = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "a private /tmp and a second uid need root";
    const PrivateTmp tmp;
    if (!tmp.mounted())
        GTEST_SKIP() << "no private /tmp here (the root folder is no mount point, as in a chroot)";
    std::optional<SpoiltCopyFolder> spoilt;
    if (row.taken == Taken::MadeOpenByNobody)
        ASSERT_TRUE(takeAsNobody());
    else
        ASSERT_TRUE(spoilt
                        .emplace(row.taken == Taken::LinkToAnotherFolder ? Spoilt::LinkToAnotherFolder
                                                                         : Spoilt::OwnedByAnotherUser)
                        .ready());
    const korvidane_test::TempDir runtime;
    if (row.runtimeFolder) setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    std::optional<ServiceProcess> service;
    service.emplace();
    unsetenv("XDG_RUNTIME_DIR");

    const std::vector<std::string> lines = service->lines();
    std::string own;
    for (const std::string& line : lines)
        if (line.find("Private copy folder: ") != std::string::npos) own = line;
    ASSERT_FALSE(own.empty()) << service->output();
    // The folder's path is the line's value, before the colour's end.
    own = own.substr(own.find('/', own.find("Private copy folder: ")));
    own = own.substr(0, own.find('\x1b'));
    if (row.runtimeFolder) {
        EXPECT_EQ(own, runtime.file("OSKENAKorvidane"));
    } else {
        EXPECT_EQ(own.rfind(kCopyFolder + "-", 0), 0u) << own;
    }
    EXPECT_TRUE(inOrder(lines, {warningLine("Copy folder is not private: ", kCopyFolder),
                                normalLine("Private copy folder: ", own)}));
    EXPECT_TRUE(inOrder(
        lines, {korvidane_test::consoleLine("OSKENAKorvidane", korvidane_test::Kind::Normal,
                                            "Log search path: ", kCopyFolder + "/OSKENAKorvidane.ini")}));

    const auto opened = pageReply(*service, kEcho);
    ASSERT_EQ(opened.count("SessionID"), 1u);
    const std::string session = opened.at("SessionID");
    EXPECT_EQ(pageReply(*service, onSession(session, "ListReaders")).at("result"), kListReaders);
    EXPECT_TRUE(
        inOrder(service->lines(),
                {normalLine("Copy adapter: ", own + "/CardReader-" + session + ".dylib"),
                 normalLine("Copy adapter state: ", "Success"), normalLine("Copied adapter: ", "Active")}));
    struct stat info;
    ASSERT_EQ(stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(service->stop(), 0);
    // Its copies deleted, the private folder goes with the service.
    EXPECT_FALSE(fs::exists(own));
    if (spoilt) {
        EXPECT_TRUE(fs::is_empty(spoilt->elsewhere()));
    }
    if (!fs::is_symlink(kCopyFolder)) {
        EXPECT_TRUE(fs::is_empty(kCopyFolder));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CopyFolders, TakenCopyFolder,
    ::testing::Values(TakenCase{"link_to_another_folder", Taken::LinkToAnotherFolder, false},
                      TakenCase{"owned_by_another_user", Taken::OwnedByAnotherUser, false},
                      TakenCase{"made_open_by_nobody", Taken::MadeOpenByNobody, false},
                      TakenCase{"made_open_by_nobody_with_a_runtime_folder", Taken::MadeOpenByNobody, true}),
    korvidane_test::labelName);

struct LogFolderCase {
    const char* label;
    bool folderExists;
};

class LogFileFolder : public ::testing::TestWithParam<LogFolderCase> {};

// The profile switches logging on either way; lines for a folder that does
// not exist are dropped, and the folder is not made.
TEST_P(LogFileFolder, MissingDropsTheLinesAndTheServiceServes) {
    const FreshCopyFolder fresh;
    const korvidane_test::TempDir logs;
    const std::string folder = GetParam().folderExists ? logs.path() : logs.file("missing");
    ASSERT_EQ(mkdir(kCopyFolder.c_str(), 0700), 0);
    std::ofstream(kCopyFolder + "/OSKENAKorvidane.ini")
        << "[OSKENAKorvidane]\nLog File=" << folder << "/service.log\nLog Level=5\n";

    ServiceProcess service;
    EXPECT_TRUE(
        inOrder(service.lines(), {korvidane_test::consoleLine("OSKENAKorvidane", korvidane_test::Kind::Normal,
                                                              "Log state: ", "Enable")}));
    EXPECT_TRUE(servesADispatchedRequest(service));
    EXPECT_EQ(pageReply(service, kEcho).at("result"), "0");
    EXPECT_EQ(service.stop(), 0);

    EXPECT_EQ(fs::exists(folder), GetParam().folderExists);
    if (GetParam().folderExists) {
        EXPECT_FALSE(fs::is_empty(folder));
    }
    EXPECT_TRUE(workingCopies().empty());
}

INSTANTIATE_TEST_SUITE_P(LogFolders, LogFileFolder,
                         ::testing::Values(LogFolderCase{"missing", false}, LogFolderCase{"present", true}),
                         korvidane_test::labelName);

}  // namespace

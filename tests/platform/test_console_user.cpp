#include "platform.h"
#include "platform_test_hooks.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

bool userFortyTwo(uid_t* uid) {
    *uid = 42;
    return true;
}

bool nobodyAtTheConsole(uid_t*) { return false; }

// Puts the system's source and folder back even when an assertion ends the
// test early.
class ConsoleUserTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform_setConsoleUserSource(nullptr);
        platform_setConsoleUserFolder(nullptr);
    }
};

struct SourceCase {
    const char* label;
    PlatformConsoleUserSource source;
    bool found;
    uid_t uid;
};

TEST_F(ConsoleUserTest, AsksTheSubstitutedSource) {
    const SourceCase cases[] = {
        {"a source with a user at the console", userFortyTwo, true, 42},
        {"a source without one", nobodyAtTheConsole, false, 7},
    };
    for (const SourceCase& row : cases) {
        SCOPED_TRACE(row.label);
        platform_setConsoleUserSource(row.source);
        uid_t uid = 7;
        EXPECT_EQ(platform_consoleUserId(&uid), row.found);
        EXPECT_EQ(uid, row.uid);
    }
}

TEST_F(ConsoleUserTest, ReplacingReturnsThePreviousSource) {
    PlatformConsoleUserSource system = platform_setConsoleUserSource(userFortyTwo);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(platform_setConsoleUserSource(nobodyAtTheConsole), userFortyTwo);
    EXPECT_EQ(platform_setConsoleUserSource(system), nobodyAtTheConsole);
    EXPECT_EQ(platform_setConsoleUserSource(nullptr), system) << "null restores the system's source";
}

TEST_F(ConsoleUserTest, RestoringGivesTheSystemAnswerAgain) {
    uid_t before = 0;
    const bool systemFound = platform_consoleUserId(&before);
    platform_setConsoleUserSource(userFortyTwo);
    platform_setConsoleUserSource(nullptr);
    uid_t after = 0;
    EXPECT_EQ(platform_consoleUserId(&after), systemFound);
    if (systemFound) {
        EXPECT_EQ(after, before);
    }
}

TEST_F(ConsoleUserTest, WithoutASeatThereIsNoConsoleUser) {
    if (std::filesystem::exists("/run/systemd/seats/seat0")) GTEST_SKIP() << "this machine has a seat";
    uid_t uid = 7;
    EXPECT_FALSE(platform_consoleUserId(&uid));
    EXPECT_EQ(uid, 7u) << "the id is left as it was";
}

TEST_F(ConsoleUserTest, WithoutASeatLibsystemdStaysUnloaded) {
    if (std::filesystem::exists("/run/systemd/seats/seat0")) GTEST_SKIP() << "this machine has a seat";
    uid_t uid = 0;
    platform_consoleUserId(&uid);
    EXPECT_EQ(dlopen("libsystemd.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(ConsoleUserTest, NullUidIsRefusedWithoutAskingTheSource) {
    platform_setConsoleUserSource(userFortyTwo);
    EXPECT_FALSE(platform_consoleUserId(nullptr));
}

// A source that counts how often it is asked and answers whatever the test
// put into it last.
std::atomic<int> questions{0};
std::atomic<uid_t> sourceUid{0};

bool countingSource(uid_t* uid) {
    ++questions;
    *uid = sourceUid;
    return true;
}

// The counting source and a temporary folder in place of the seat folder.
class KeptAnswerTest : public ConsoleUserTest {
protected:
    void SetUp() override {
        sourceUid = 1000;
        platform_setConsoleUserFolder(folder().c_str());
        platform_setConsoleUserSource(countingSource);
        questions = 0;
    }

    virtual std::string folder() const { return temp_.path(); }

    // Asks once and returns the uid, or -1 when there was no answer.
    static long long check() {
        uid_t uid = 0;
        return platform_consoleUserId(&uid) ? static_cast<long long>(uid) : -1;
    }

    korvidane_test::TempDir temp_;
};

TEST_F(KeptAnswerTest, RepeatedChecksAskTheSourceOnce) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(check(), 1000);
    EXPECT_EQ(questions, 1);
}

struct FolderChange {
    const char* label;
    std::function<void(const korvidane_test::TempDir&)> make;
};

void writeOver(const std::string& path) { std::ofstream(path, std::ios::app) << "ACTIVE_UID=1001\n"; }

TEST_F(KeptAnswerTest, EachChangeInTheFolderMakesExactlyTheNextCheckAskAgain) {
    const std::string outside = temp_.path() + "-outside";
    std::filesystem::create_directory(outside);
    const FolderChange changes[] = {
        {"a file created", [](const auto& t) { t.write("seat0", "ACTIVE_UID=1000\n"); }},
        {"a file written in place", [](const auto& t) { writeOver(t.file("seat0")); }},
        {"a file's mode changed",
         [](const auto& t) {
             std::filesystem::permissions(t.file("seat0"), std::filesystem::perms::owner_read);
         }},
        {"a file renamed within the folder",
         [](const auto& t) { std::filesystem::rename(t.file("seat0"), t.file("seat1")); }},
        {"a file renamed over another, as logind writes",
         [](const auto& t) {
             t.write(".#seat0", "ACTIVE_UID=1002\n");
             t.write("seat0", "ACTIVE_UID=1000\n");
             check();
             std::filesystem::rename(t.file(".#seat0"), t.file("seat0"));
         }},
        {"a file moved in from another folder",
         [&](const auto& t) {
             std::ofstream(outside + "/seat2") << "ACTIVE_UID=1003\n";
             std::filesystem::rename(outside + "/seat2", t.file("seat2"));
         }},
        {"a file moved out to another folder",
         [&](const auto& t) { std::filesystem::rename(t.file("seat2"), outside + "/seat2"); }},
        {"a file removed", [](const auto& t) { std::filesystem::remove(t.file("seat1")); }},
        {"a folder made inside", [](const auto& t) { std::filesystem::create_directory(t.file("sub")); }},
    };
    for (const FolderChange& change : changes) {
        SCOPED_TRACE(change.label);
        check();
        change.make(temp_);
        sourceUid = sourceUid + 1;
        const int before = questions;
        EXPECT_EQ(check(), sourceUid) << "the next check gives the new answer";
        EXPECT_EQ(check(), sourceUid);
        EXPECT_EQ(questions, before + 1) << "only the first check after the change asks";
    }
    std::filesystem::remove_all(outside);
}

TEST_F(KeptAnswerTest, ChangesOutsideTheFolderAreNotChanges) {
    std::filesystem::create_directory(temp_.file("sub"));
    check();
    const std::string others = temp_.path() + "-beside";
    std::filesystem::create_directory(others);
    std::ofstream(others + "/seat0") << "ACTIVE_UID=1001\n";
    std::ofstream(temp_.file("sub/seat0")) << "ACTIVE_UID=1001\n";
    check();
    EXPECT_EQ(questions, 1);
    std::filesystem::remove_all(others);
}

// The watched folder is three levels below the temporary one and does not
// exist yet, like the seat folder before logind first starts.
class LaterFolderTest : public KeptAnswerTest {
protected:
    std::string folder() const override { return temp_.file("run/systemd/seats"); }
};

struct Appearance {
    const char* label;
    std::vector<std::string> steps;  // folders made one after the other, a check between two
};

TEST_F(LaterFolderTest, AFolderThatAppearsLaterIsNoticed) {
    const Appearance appearances[] = {
        {"one level at a time", {"run", "run/systemd", "run/systemd/seats"}},
        {"all levels at once", {"run/systemd/seats"}},
    };
    for (const Appearance& appearance : appearances) {
        SCOPED_TRACE(appearance.label);
        std::filesystem::remove_all(temp_.file("run"));
        check();
        const int asked = questions;
        EXPECT_EQ(check(), sourceUid);
        EXPECT_EQ(questions, asked) << "nothing has appeared yet";
        for (const std::string& step : appearance.steps) {
            std::filesystem::create_directories(temp_.file(step));
            check();
        }
        temp_.write("unrelated", "");
        const int appeared = questions;
        check();
        EXPECT_EQ(questions, appeared) << "the ancestor is no longer watched once the folder is there";
        sourceUid = sourceUid + 1;
        temp_.write("run/systemd/seats/seat0", "ACTIVE_UID=1001\n");
        EXPECT_EQ(check(), sourceUid) << "the folder itself is watched";
        EXPECT_EQ(questions, appeared + 1);
    }
}

TEST_F(LaterFolderTest, AFolderThatGoesAndComesBackIsWatchedAgain) {
    std::filesystem::create_directories(folder());
    check();
    std::filesystem::remove_all(temp_.file("run"));
    const int beforeRemoval = questions;
    check();
    EXPECT_EQ(questions, beforeRemoval + 1) << "the removal is a change";
    std::filesystem::create_directories(folder());
    check();
    const int back = questions;
    temp_.write("run/systemd/seats/seat0", "ACTIVE_UID=1001\n");
    check();
    EXPECT_EQ(questions, back + 1);
}

TEST_F(KeptAnswerTest, AFolderThatCannotBeWatchedMeansAskingEveryTime) {
    const std::string tooLong = temp_.path() + "/" + std::string(5000, 'x');
    platform_setConsoleUserFolder(tooLong.c_str());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(check(), 1000);
    EXPECT_EQ(questions, 3);
}

TEST_F(KeptAnswerTest, ReplacingTheSourceOrTheFolderForgetsTheKeptAnswer) {
    EXPECT_EQ(check(), 1000);
    EXPECT_EQ(platform_setConsoleUserSource(userFortyTwo), countingSource);
    EXPECT_EQ(check(), 42);
    platform_setConsoleUserSource(countingSource);
    sourceUid = 1001;
    EXPECT_EQ(check(), 1001) << "the counting source is asked again, not its old answer kept";
    sourceUid = 1002;
    platform_setConsoleUserFolder(temp_.path().c_str());
    EXPECT_EQ(check(), 1002);
    EXPECT_EQ(questions, 3);
}

// As slow as reading the seat file, so that checks come while another
// thread is between consuming the change and keeping the new answer.
bool slowCountingSource(uid_t* uid) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return countingSource(uid);
}

// Listener threads check while the folder changes. A check that starts after
// a change was made must give the answer of that change or a later one.
TEST_F(KeptAnswerTest, ConcurrentChecksNeverAnswerFromBeforeAChange) {
    platform_setConsoleUserSource(slowCountingSource);
    const int kChanges = 200;
    std::atomic<int> made{0};
    std::atomic<int> stale{0};
    std::vector<std::thread> listeners;
    for (int t = 0; t < 6; ++t) {
        listeners.emplace_back([&] {
            for (int seen = made; seen < kChanges; seen = made) {
                if (check() < 1000 + seen) ++stale;
            }
        });
    }
    for (int change = 1; change <= kChanges; ++change) {
        sourceUid = 1000 + change;
        temp_.write(".#seat0", "");
        std::filesystem::rename(temp_.file(".#seat0"), temp_.file("seat0"));
        made = change;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    for (std::thread& listener : listeners) listener.join();
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(check(), 1000 + kChanges);
    // A change is three steps (create, close, rename), each of which may be
    // seen on its own.
    EXPECT_LE(questions, 3 * kChanges + 1) << "checks between changes took the kept answer";
}

// The system's own source against logind's files, in a mount namespace of
// its own with an empty /run: no seat folder at first, then one that logind
// would make on starting, its seat file replaced by rename as logind does.
bool writeSeatFile(const std::string& text) {
    const std::string folder = "/run/systemd/seats";
    std::ofstream(folder + "/.#seat0") << text;
    std::error_code failed;
    std::filesystem::rename(folder + "/.#seat0", folder + "/seat0", failed);
    return !failed;
}

// The step that went wrong, on stderr, and the exit code 1; 0 when none did.
void checkTheSystemSeat() {
    auto fail = [](const char* step) {
        std::fprintf(stderr, "%s\n", step);
        std::_Exit(1);
    };
    const bool loadedBefore = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        fail("no private /run");
    platform_setConsoleUserSource(nullptr);
    platform_setConsoleUserFolder(nullptr);
    uid_t uid = 7;
    if (platform_consoleUserId(&uid) || uid != 7) fail("a console user without logind");
    if (!loadedBefore && dlopen("libsystemd.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr)
        fail("libsystemd loaded without a seat");
    std::error_code failed;
    std::filesystem::create_directories("/run/systemd/seats", failed);
    if (failed || !writeSeatFile("ACTIVE=c1\nACTIVE_UID=1234\n")) fail("no seat file written");
    if (!platform_consoleUserId(&uid) || uid != 1234) fail("the first seat file not seen");
    if (!writeSeatFile("ACTIVE=c2\nACTIVE_UID=1235\n")) fail("no seat file written");
    if (!platform_consoleUserId(&uid) || uid != 1235) fail("the replaced seat file not seen");
    std::filesystem::remove("/run/systemd/seats/seat0", failed);
    if (platform_consoleUserId(&uid)) fail("a console user after the seat went");
    std::_Exit(0);
}

TEST_F(ConsoleUserTest, TheSystemSourceFollowsLogindsSeatFile) {
    if (std::system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no private mount namespace here";
    // A fresh process of this test alone, whatever the others left behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkTheSystemSeat(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

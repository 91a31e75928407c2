#include "platform.h"
#include "platform_test_hooks.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

bool userFortyTwo(uid_t* uid) {
    *uid = 42;
    return true;
}

bool nobodyAtTheConsole(uid_t*) { return false; }

// Puts the system's source back even when an assertion ends the test early.
class ConsoleUserTest : public ::testing::Test {
protected:
    void TearDown() override { platform_setConsoleUserSource(nullptr); }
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

TEST_F(ConsoleUserTest, NullUidIsRefusedWithoutAskingTheSource) {
    platform_setConsoleUserSource(userFortyTwo);
    EXPECT_FALSE(platform_consoleUserId(nullptr));
}

}  // namespace

// KorvidaneFinal and the bounded sleep, without a running service.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "console_expect.h"
#include "service.h"
#include "service_internal.h"

using korvidane_test::console;
using korvidane_test::normal;

namespace {

TEST(KorvidaneFinal, RepeatsItsLinesWhenCalledAgainAndCutsSleepsShort) {
    const std::string lines = normal("[KorvidaneFinal] ", "Start release all adapters") +
                              normal("[KorvidaneFinal] ", "Release adapters success") +
                              normal("[KorvidaneFinal] ", "Ready to suicide");
    EXPECT_FALSE(hasFinalized());
    EXPECT_EQ(console(KorvidaneFinal), lines);
    EXPECT_TRUE(hasFinalized());
    EXPECT_EQ(console(KorvidaneFinal), lines);
    // An hour's sleep returns at once once shutdown has begun.
    cv_sleep(3600 * 1000);
}

// Shutdown begins as soon as the main loop sees the close flag, while a stop
// signal's KorvidaneFinal may still be on its last line on the watcher
// thread; the service's own closing lines come after that line.
TEST(KorvidaneFinal, OnAnotherThreadHasItsLastLineOutBeforeShutdownGoesOn) {
    const std::string expectedEnd =
        normal("[KorvidaneFinal] ", "Ready to suicide") + normal("Shutdown goes on", "");
    for (int round = 0; round < 200; ++round) {
        KorvidaneClose = false;
        const std::string lines = console([] {
            std::thread final(KorvidaneFinal);
            while (!KorvidaneClose) std::this_thread::yield();
            waitForFinalLines();
            printfColorLine("Shutdown goes on", "");
            final.join();
        });
        const bool endsAsExpected =
            lines.size() >= expectedEnd.size() &&
            lines.compare(lines.size() - expectedEnd.size(), std::string::npos, expectedEnd) == 0;
        ASSERT_TRUE(endsAsExpected) << "round " << round << ":\n" << lines;
    }
}

}  // namespace

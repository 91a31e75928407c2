// KorvidaneFinal and the bounded sleep, without a running service.
#include <gtest/gtest.h>

#include <string>

#include "console_expect.h"
#include "service.h"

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

}  // namespace

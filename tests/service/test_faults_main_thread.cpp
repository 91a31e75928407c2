// A main-thread call longer than the minute an uncollected result lives:
// its page, back after the heartbeats, still finds the result, because the
// minute counts from when the result is ready. The first reply comes when
// the wait window of 6 to 7 seconds has run out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_faults_support.h"

using namespace korvidane_fault_test;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMainThread = ",\"KorvidaneMainThread\":true";

TEST(SlowMainThreadCall, KeepsItsResultAMinuteFromWhenItIsReady) {
    const FreshCopyFolder fresh;
    ServiceProcess service;
    installSignPad(service, "slow");
    const std::string session = openSignPadSession(service);
    ASSERT_FALSE(session.empty());

    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(pageReply(service, onSession(session, "Count", kMainThread)),
              (std::map<std::string, std::string>{{"result", "heartbeat"}}));
    // The window counts whole seconds of the clock; the HTTPS set-up adds
    // a little.
    const auto waited = Clock::now() - sent;
    EXPECT_GE(waited, std::chrono::seconds(6));
    EXPECT_LT(waited, std::chrono::seconds(8));

    // The call takes 61 s in all.
    EXPECT_TRUE(eventually([&] { return service.printed(normalLine("Main thread mode call finish", "")); }));
    // Long enough for the main loop, which looks every 100 ms, to have
    // released a result it took for expired.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(pageReply(service, onSession(session, "Count", kMainThread)),
              (std::map<std::string, std::string>{{"result", "calls=1"}}));
    const std::vector<std::string> lines = service.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warningLine("Main thread result expired", "")), 0);
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace

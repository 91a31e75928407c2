// The main-thread hand-off slot as the main loop leaves it: a result that no
// page comes back for is released after a minute, and shutdown empties the
// slot whatever it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console_expect.h"
#include "handoff.h"
#include "service_test_hooks.h"
#include "buffers.h"

using korvidane_test::console;
using korvidane_test::normal;
using korvidane_test::warning;

namespace {

using std::chrono::seconds;

// A call the slot has claimed, with heartbeats already sent for it.
void claimSlot() {
    JsonMap = getKorvidaneJsonMap("{\"FunctionName\":\"Wait\",\"Milliseconds\":\"10000\"}");
    Origin = newMem("https://localhost:8443");
    isCallMainThreadFinish = false;
    iHeartBeats = 2;
}

bool slotIsEmpty() {
    return JsonMap == nullptr && Origin == nullptr && result == nullptr && isCallMainThreadFinish &&
           iHeartBeats == 0;
}

struct Age {
    const char* label;
    seconds age;
    bool released;
};

class UncollectedResult : public ::testing::TestWithParam<Age> {};

TEST_P(UncollectedResult, IsReleasedOnceAMinuteOld) {
    claimSlot();
    KorvidaneJsonMap* reply = getKorvidaneJsonMap("{\"result\":\"Waited 10000 ms\"}");
    ASSERT_NE(reply, nullptr);
    const std::string out = console([&] {
        storeMainThreadResult(reply, std::chrono::steady_clock::now() - GetParam().age);
        expireUncollectedResult();
    });
    const std::string finished = normal("Main thread mode call finish", "");
    if (GetParam().released) {
        EXPECT_EQ(out, finished + warning("Main thread result expired", ""));
        EXPECT_TRUE(slotIsEmpty());
    } else {
        EXPECT_EQ(out, finished);
        EXPECT_EQ(result, reply);
        EXPECT_NE(JsonMap, nullptr);
        EXPECT_EQ(iHeartBeats, 2);
    }
    clearHandOffSlot();
    EXPECT_TRUE(slotIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ages, UncollectedResult,
                         ::testing::Values(Age{"just_ready", seconds(0), false},
                                           Age{"ready_59_seconds", seconds(59), false},
                                           Age{"ready_a_minute", seconds(60), true},
                                           Age{"ready_an_hour", seconds(3600), true}),
                         korvidane_test::labelName);

TEST(HandOffSlot, ShutdownEmptiesARunningCall) {
    claimSlot();
    EXPECT_EQ(console([] {
                  expireUncollectedResult();
                  clearHandOffSlot();
              }),
              "");
    EXPECT_TRUE(slotIsEmpty());
}

}  // namespace

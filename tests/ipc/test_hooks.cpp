// The control hooks, the receiver and sending without a transport.
#include <gtest/gtest.h>

#include <string>

#include "console_expect.h"
#include "ipc.h"

using korvidane_test::console;
using korvidane_test::error;
using korvidane_test::LineNumbers;
using korvidane_test::warning;

namespace {

void firstHook() {}
void secondHook() {}

TEST(ControlHooks, EachSlotKeepsTheLastHookStored) {
    struct Slot {
        const char* label;
        void (*set)(KorvidaneHook);
        KorvidaneHook (*get)();
    };
    const Slot slots[] = {{"start", setStart, getStartHook},
                          {"stop", setStop, getStopHook},
                          {"restart", setRestart, getRestartHook},
                          {"final", setFinal, getFinalHook}};
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.label);
        slot.set(firstHook);
        EXPECT_EQ(slot.get(), &firstHook);
        slot.set(secondHook);
        EXPECT_EQ(slot.get(), &secondHook);
        slot.set(nullptr);
        EXPECT_EQ(slot.get(), nullptr);
    }
}

struct Send {
    const char* label;
    const char* from;
    const char* to;
    const char* instruction;
    std::string complaint;
};

class SendMessage : public ::testing::TestWithParam<Send> {};

TEST_P(SendMessage, ComplainsAboutTheFirstMissingArgumentAndAlwaysFails) {
    const Send& c = GetParam();
    bool sent = true;
    const std::string out =
        console([&] { sent = sendIPCMsg(c.from, c.to, c.instruction, ""); }, LineNumbers::Kept);
    EXPECT_FALSE(sent);
    EXPECT_EQ(out, c.complaint + error("", "Send message final result: ", "Fail"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SendMessage,
    ::testing::Values(Send{"all present", "OSKENAKorvidane.exe", "OSKENAKorvidaneMonitor.exe",
                           "KorvidaneInstruction_Stop", ""},
                      Send{"no sender, the rest unchecked", nullptr, nullptr, nullptr,
                           warning("", "", "Parameter kcstrInputFrom is null at Message 311")},
                      Send{"no receiver", "a", nullptr, "KorvidaneInstruction_Stop",
                           warning("", "", "Parameter kcstrInputTo is null at Message 312")},
                      Send{"no instruction", "a", "b", nullptr, warning("", "", "Instruction is empty")},
                      Send{"empty instruction", "a", "b", "", warning("", "", "Instruction is empty")}),
    korvidane_test::labelName);

TEST(MessageReceiver, ReportsItsModeOrTheMissingChannel) {
    EXPECT_EQ(console([] { startMessageReceiver("OSKENAKorvidane"); }),
              korvidane_test::normal("", "IPC mode: ", "Cross platform mode"));
    EXPECT_EQ(console([] { startMessageReceiver(nullptr); }, LineNumbers::Kept),
              warning("", "", "Parameter inputChannel is null at Message 658"));
}

TEST(MessageReceiver, StoppingWithoutAReceiverReturnsEveryTime) {
    EXPECT_EQ(console([] {
                  stopMessageReceiver();
                  stopMessageReceiver();
              }),
              "");
}

}  // namespace

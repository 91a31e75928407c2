// The control hooks, the message receiver and sending. This platform has no
// transport, so the hooks are only kept and sending always fails.
#include <chrono>
#include <thread>

#include "ipc.h"
#include "ipc_internal.h"
#include "buffers.h"
#include "console.h"

namespace {

// Lines the null-argument warnings name. Frozen: the console prints these
// numbers, not this file's lines (docs/contributing.md).
const int kLineInputFrom = 311;
const int kLineInputTo = 312;
const int kLineInputChannel = 658;
const auto kReceiverStartWait = std::chrono::milliseconds(500);

KorvidaneHook startHook = nullptr;
KorvidaneHook stopHook = nullptr;
KorvidaneHook restartHook = nullptr;
KorvidaneHook finalHook = nullptr;
bool* messageLock = nullptr;
// A transport would run its receiver here; none is ever started.
std::thread receiverThread;

}  // namespace

void setStart(KorvidaneHook hook) { startHook = hook; }
void setStop(KorvidaneHook hook) { stopHook = hook; }
void setRestart(KorvidaneHook hook) { restartHook = hook; }
void setFinal(KorvidaneHook hook) { finalHook = hook; }
KorvidaneHook getStartHook() { return startHook; }
KorvidaneHook getStopHook() { return stopHook; }
KorvidaneHook getRestartHook() { return restartHook; }
KorvidaneHook getFinalHook() { return finalHook; }
void setMessageLock(bool* lock) { messageLock = lock; }

void startMessageReceiver(const char* channel) {
    if (channel == nullptr) {
        reportNullParameter("inputChannel", kMessageSource, kLineInputChannel);
        return;
    }
    printfColorLine("IPC mode: ", "Cross platform mode");
    std::this_thread::sleep_for(kReceiverStartWait);
}

void stopMessageReceiver() {
    if (receiverThread.joinable()) receiverThread.join();
}

bool sendIPCMsg(const char* from, const char* to, const char* instruction, const char* /*message*/) {
    if (from == nullptr)
        reportNullParameter("kcstrInputFrom", kMessageSource, kLineInputFrom);
    else if (to == nullptr)
        reportNullParameter("kcstrInputTo", kMessageSource, kLineInputTo);
    else if (checkNoValue(instruction))
        printfColorWarningLine("", "Instruction is empty");
    printfColorErrorLine("Send message final result: ", "Fail");
    return false;
}

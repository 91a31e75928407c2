// The main-thread hand-off slot and the waits of the requests that use it.
#include "handoff.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "service.h"
#include "service_internal.h"
#include "service_test_hooks.h"
#include "session.h"
#include "buffers.h"
#include "clock.h"
#include "console.h"

uint32_t KorvidaneProcessID = 0;

KorvidaneJsonMap* JsonMap = nullptr;
char* Origin = nullptr;
KorvidaneJsonMap* result = nullptr;
std::atomic<bool> isCallMainThreadFinish{true};
std::atomic<int32_t> iHeartBeats{0};
std::mutex handOffLock;

namespace {

using SteadyClock = std::chrono::steady_clock;

const int kWaitStepMilliseconds = 100;
// Whole seconds a request waits for the main thread before a heartbeat.
const long long kWaitWindowSeconds = 7;
// A result nobody collected is released after this long.
const auto kResultLifetime = std::chrono::seconds(60);
// Frozen: the console prints these numbers, not this file's lines; they
// stay as they are when code moves (docs/contributing.md).
const int kLineHeartbeatMemory = 457;

// When the slot's result became ready (under handOffLock).
SteadyClock::time_point resultReadyAt;

enum class Entry { Claimed, WaitForPending };

// Under handOffLock: the slot holds no request and no result.
bool slotIsIdle() { return isCallMainThreadFinish && JsonMap == nullptr; }

// Empties the slot's owned fields (under handOffLock).
void releaseSlot() {
    KorvidaneJsonFinal(result);
    KorvidaneJsonFinal(JsonMap);
    std::free(Origin);
    Origin = nullptr;
}

// The slot takes the request when it claims it; otherwise it is released.
Entry enterSlot(OwnedMap request, const char* origin) {
    std::lock_guard<std::mutex> hold(handOffLock);
    // The pending call has already been answered with heartbeats: this
    // request only comes back for its result.
    if (iHeartBeats > 0) return Entry::WaitForPending;
    if (!slotIsIdle()) return Entry::WaitForPending;
    char* originCopy = newMem(origin);
    if (originCopy == nullptr) return Entry::WaitForPending;
    Origin = originCopy;
    JsonMap = request.release();
    isCallMainThreadFinish = false;
    return Entry::Claimed;
}

void waitForMainThread() {
    const long long start = getTimeValue();
    for (;;) {
        if (isCallMainThreadFinish) {
            printfColorLine("Main thread mode finish!", "");
            return;
        }
        cv_sleep(kWaitStepMilliseconds);
        if (isCallMainThreadFinish || hasFinalized() || getTimeValue() >= start + kWaitWindowSeconds) return;
    }
}

// True when the request took the result (which may be none, when another
// request collected it first); false when it is to get a heartbeat.
bool collectResult(connection_info_struct& record) {
    std::lock_guard<std::mutex> hold(handOffLock);
    if (!isCallMainThreadFinish) {
        ++iHeartBeats;
        return false;
    }
    // Another origin does not get a ready result, nor does its heartbeat
    // count: its page comes back and runs its own call once the slot is free.
    if (JsonMap != nullptr && std::strcmp(record.origin, Origin) != 0) return false;
    iHeartBeats = 0;
    KorvidaneJsonFinal(record.reply);
    record.reply = result;
    result = nullptr;
    releaseSlot();
    return true;
}

void addHeartbeat(connection_info_struct& record) {
    printfColorLine("", "No result from component yet send heartbeat");
    if (record.reply == nullptr) record.reply = newKorvidaneJsonMap();
    if (record.reply == nullptr) {
        reportAllocationFailure(kServiceSource, kLineHeartbeatMemory);
        return;
    }
    addKorvidaneJsonMapUnit(record.reply, "result", "heartbeat");
}

}  // namespace

void runOnMainThread(connection_info_struct& record, OwnedMap request) {
    // The main thread prints as it goes: this request's lines come first,
    // and none of them waits out the call.
    consoleFlushBatch();
    const Entry entry = enterSlot(std::move(request), record.origin);
    printfColorLine(entry == Entry::Claimed ? "Start main thread" : "Wait main thread result", "");
    consoleFlushBatch();
    waitForMainThread();
    if (!collectResult(record)) addHeartbeat(record);
}

bool runClaimedCall() {
    KorvidaneJsonMap* request = nullptr;
    const char* origin = nullptr;
    {
        std::lock_guard<std::mutex> hold(handOffLock);
        if (isCallMainThreadFinish) return false;
        request = JsonMap;
        origin = Origin;
    }
    printfColorLine("Main thread mode call start", "");
    // The slot keeps the request and the origin until the result is
    // collected, so both stay valid without the lock.
    KorvidaneJsonMap* reply = KorvidaneSession_Process(KorvidaneProcessID, request, origin);
    // Read after the call: an uncollected result lives a minute from the
    // moment it is ready, however long the call took.
    const SteadyClock::time_point readyAt = SteadyClock::now();
    storeMainThreadResult(reply, readyAt);
    return true;
}

void storeMainThreadResult(KorvidaneJsonMap* reply, std::chrono::steady_clock::time_point readyAt) {
    {
        std::lock_guard<std::mutex> hold(handOffLock);
        result = reply;
        resultReadyAt = readyAt;
    }
    printfColorLine("Main thread mode call finish", "");
    isCallMainThreadFinish = true;
}

void expireUncollectedResult() {
    {
        std::lock_guard<std::mutex> hold(handOffLock);
        if (!isCallMainThreadFinish || JsonMap == nullptr) return;
        if (SteadyClock::now() - resultReadyAt < kResultLifetime) return;
        releaseSlot();
        iHeartBeats = 0;
    }
    printfColorWarningLine("Main thread result expired", "");
}

void clearHandOffSlot() {
    std::lock_guard<std::mutex> hold(handOffLock);
    releaseSlot();
    iHeartBeats = 0;
    isCallMainThreadFinish = true;
}

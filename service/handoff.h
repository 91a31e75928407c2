// The main-thread hand-off slot: a request that asks to run on the main
// thread leaves its map here, the main loop runs it, and the request (or a
// later one from the same origin) collects the reply. Every decision on the
// slot is made under handOffLock; console lines come after it is released,
// since printing takes the console's own lock.
#pragma once

#include <chrono>

#include "json.h"

struct connection_info_struct;

// The main-thread path of one request at origin: claims the slot or waits
// for the pending call, then leaves in record.reply the collected result or
// a "heartbeat" reply. The request map becomes the slot's when the slot
// claims it, and is released when the request waits for a pending call.
void runOnMainThread(connection_info_struct& record, OwnedMap request);

// Main loop: runs the claimed call, if any, and stores its reply; false when
// no call was waiting.
bool runClaimedCall();
// Main loop: stores the claimed call's reply as the slot's result, ready
// since readyAt (now, for the main loop itself).
void storeMainThreadResult(KorvidaneJsonMap* reply, std::chrono::steady_clock::time_point readyAt);
// Main loop: releases a result nobody collected within a minute.
void expireUncollectedResult();
// Shutdown, after the listeners have stopped: empties the slot.
void clearHandOffSlot();

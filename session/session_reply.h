// The reply helpers of dispatch and the steps of a new session.
#pragma once

#include <cstdint>

#include "korvidane_adapter.h"

// ---- Replies -----------------------------------------------------------

// Discards the reply built so far for an error result: the reset lines with
// line, then a new empty reply (null when none can be allocated).
void KorvidaneSession_resetReply(KorvidaneJsonMap*& reply, int line);
// Releases slot index, resets the reply and gives it result.
void KorvidaneSession_failRequest(int index, KorvidaneJsonMap*& reply, int32_t result, int line);
// Adds result to reply; nothing when reply is null.
void KorvidaneSession_setResult(KorvidaneJsonMap* reply, const char* result);
void KorvidaneSession_setResult(KorvidaneJsonMap* reply, int32_t result);

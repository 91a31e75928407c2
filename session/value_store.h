// Value store ("KorvidaneValue"), private to the session module: one page
// leaves a short text under a channel name for the pages whose origins are
// on a domain allow-list, with a sliding time-out. Values are held only in
// memory, encrypted under a key drawn at start-up. Called by the dispatcher
// for "setKorvidaneValue" and "getKorvidaneValue", always under its lock;
// not thread-safe by itself. KorvidaneValue_final is in session.h.
#pragma once

#include <cstdint>

#include "result_codes.h"
#include "session.h"

constexpr int KORVIDANE_VALUE_ENTRIES = 16;
// Largest time-out whose seconds fit in 32 bits; larger ones are refused.
constexpr int32_t KORVIDANE_VALUE_MAX_TIMEOUT = 35791394;

// Draws a fresh key and vector and empties all entries (start-up). Returns
// whether the random device gave the key: without it every write is refused,
// so that no value is ever encrypted under a key others could know.
bool KorvidaneValue_init();
// Empties entry index (0 to 15; other indexes are ignored).
void KorvidaneValue_init(int index);

// Stores value for channel (letter case ignored), readable by the origins on
// domainList, expiring timeoutMinutes after the last write or admitted read
// (0: never). Returns KORVIDANE_RESULT_OK, _BAD_PARAMETER (null argument,
// negative or too large time-out), _VALUE_FULL or _ENCRYPT_FAIL (also when
// no random key could be drawn at start-up).
int32_t KorvidaneValue_set_value(const char* channel, const char* domainList, int32_t timeoutMinutes,
                                 const char* value);
// The value of channel for a reader at origin, as a new text the caller
// frees; an empty text when there is none, the origin is not admitted or
// the value expired. Null only when the stored value cannot be decrypted.
char* KorvidaneValue_get_value(const char* channel, const char* origin);

// Test hooks of the session module, for its tests only: the value store's
// entry records and the clock the store reads. Nothing in the service
// includes this.
#pragma once

#include <cstdint>
#include <ctime>

struct KorvidaneValueEntry {
    char* channel;  // null: entry free
    char* domainList;
    int32_t timeoutMinutes;  // 0: none
    int64_t expireTime;      // seconds since the epoch; 0: never
    unsigned char* encryptedValue;
    uint64_t encryptedLength;
};

using KorvidaneValueClock = time_t (*)(time_t*);

// The clock the store reads its times from; null restores time().
void KorvidaneValue_setClock(KorvidaneValueClock clock);
// Entry index (0 to 15), or null.
KorvidaneValueEntry* KorvidaneValue_entry(int index);

// Shared value store: 16 channels of encrypted texts, each readable by the
// origins on its allow-list until its sliding time-out runs out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <utility>

#include "allowlist.h"
#include "crypto.h"
#include "buffers.h"
#include "console.h"
#include "owned.h"
#include "random.h"
#include "result_codes.h"
#include "session_test_hooks.h"
#include "value_store.h"

namespace {

const char* const kModule = "KorvidaneValue";

KorvidaneValueEntry value_list[KORVIDANE_VALUE_ENTRIES];
unsigned char KorvidaneValue_AES_Key[32];
// 32 bytes drawn, of which the envelope uses the first 16 as its vector.
unsigned char KorvidaneValue_AES_IV[32];
KorvidaneValueClock clockSource = ::time;
// False until a key came from the random device.
bool keyDrawn = false;

void dropValue(KorvidaneValueEntry& entry) {
    wipeFree(entry.encryptedValue, entry.encryptedLength);
    entry.encryptedValue = nullptr;
    entry.encryptedLength = 0;
}

void resetEntry(KorvidaneValueEntry& entry) {
    wipeFreeText(std::exchange(entry.channel, nullptr));
    wipeFreeText(std::exchange(entry.domainList, nullptr));
    dropValue(entry);
    entry.timeoutMinutes = 0;
    entry.expireTime = 0;
}

void nullParameter(const char* name, int line) { reportNullParameter(name, kModule, line); }

void memoryFailure(int line) { reportAllocationFailure(kModule, line); }

// Times go to the console as 32-bit numbers.
int shown(int64_t seconds) { return static_cast<int>(seconds); }

int64_t now() { return static_cast<int64_t>(clockSource(nullptr)); }

int64_t expiryFrom(int64_t start, int32_t timeoutMinutes) {
    return timeoutMinutes == 0 ? 0 : start + static_cast<int64_t>(timeoutMinutes) * 60;
}

int findChannel(const char* channel) {
    for (int i = 0; i < KORVIDANE_VALUE_ENTRIES; ++i) {
        if (value_list[i].channel != nullptr && strcasecmp(value_list[i].channel, channel) == 0) return i;
    }
    return -1;
}

int findFree() {
    for (int i = 0; i < KORVIDANE_VALUE_ENTRIES; ++i) {
        if (value_list[i].channel == nullptr) return i;
    }
    return -1;
}

// With every entry in use, all expired entries (values without a time-out
// count as expired here) are emptied and the last of them is reused.
int reclaim(int64_t currentTime) {
    int taken = -1;
    for (int i = 0; i < KORVIDANE_VALUE_ENTRIES; ++i) {
        if (value_list[i].expireTime < currentTime) {
            resetEntry(value_list[i]);
            taken = i;
        }
    }
    return taken;
}

int takeEntry(const char* channel, int64_t currentTime) {
    int index = findChannel(channel);
    if (index < 0) index = findFree();
    if (index < 0) index = reclaim(currentTime);
    return index;
}

bool validArguments(const char* channel, const char* domainList, int32_t timeoutMinutes, const char* value) {
    if (channel == nullptr) {
        nullParameter("channel", __LINE__);
        return false;
    }
    if (domainList == nullptr) {
        nullParameter("domain_list", __LINE__);
        return false;
    }
    if (timeoutMinutes < 0 || timeoutMinutes > KORVIDANE_VALUE_MAX_TIMEOUT) return false;
    if (value == nullptr) {
        nullParameter("value", __LINE__);
        return false;
    }
    return true;
}

// Replaces the entry's name (when newly taken), list and time-out; false
// when a copy cannot be made, leaving the entry as it was.
bool describeEntry(KorvidaneValueEntry& entry, const char* channel, const char* domainList,
                   int32_t timeoutMinutes, int64_t currentTime) {
    OwnedText name(entry.channel != nullptr ? nullptr : newMem(channel));
    OwnedText list(newMem(domainList));
    if (list == nullptr || (entry.channel == nullptr && name == nullptr)) {
        memoryFailure(__LINE__);
        return false;
    }
    if (name != nullptr) entry.channel = name.release();
    wipeFreeText(entry.domainList);
    entry.domainList = list.release();
    entry.timeoutMinutes = timeoutMinutes;
    entry.expireTime = expiryFrom(currentTime, timeoutMinutes);
    return true;
}

// Only an admitted read gets here: it either finds the value expired or
// extends its life by the full time-out.
bool stillValid(KorvidaneValueEntry& entry, int64_t currentTime) {
    if (entry.expireTime == 0) {
        printfColorLine("KorvidaneValue: ", "No expired time");
        return true;
    }
    printfColorLine("KorvidaneValue current_time: ", shown(currentTime));
    if (currentTime > entry.expireTime) {
        printfColorWarningLine("KorvidaneValue: ", "Timeout");
        printfColorWarningLine("KorvidaneValue expired_time: ", shown(entry.expireTime));
        return false;
    }
    entry.expireTime = expiryFrom(currentTime, entry.timeoutMinutes);
    printfColorLine("KorvidaneValue update expired_time: ", shown(entry.expireTime));
    return true;
}

// The allow-list module holds one compiled list at a time; it must not
// outlive the read that compiled it.
struct CompiledListGuard {
    ~CompiledListGuard() { freeCheckURL(); }
};

}  // namespace

bool KorvidaneValue_init() {
    keyDrawn = getSecureRandom(KorvidaneValue_AES_Key, sizeof KorvidaneValue_AES_Key) &&
               getSecureRandom(KorvidaneValue_AES_IV, sizeof KorvidaneValue_AES_IV);
    for (int i = 0; i < KORVIDANE_VALUE_ENTRIES; ++i) KorvidaneValue_init(i);
    return keyDrawn;
}

void KorvidaneValue_init(int index) {
    if (index < 0 || index >= KORVIDANE_VALUE_ENTRIES) return;
    resetEntry(value_list[index]);
}

void KorvidaneValue_final() {
    for (int i = 0; i < KORVIDANE_VALUE_ENTRIES; ++i) KorvidaneValue_init(i);
    wipeMemory(KorvidaneValue_AES_Key, sizeof KorvidaneValue_AES_Key);
    wipeMemory(KorvidaneValue_AES_IV, sizeof KorvidaneValue_AES_IV);
    keyDrawn = false;
}

int32_t KorvidaneValue_set_value(const char* channel, const char* domainList, int32_t timeoutMinutes,
                                 const char* value) {
    if (!validArguments(channel, domainList, timeoutMinutes, value)) return KORVIDANE_RESULT_BAD_PARAMETER;
    // Without random bytes the key is all zeros, known to anyone.
    if (!keyDrawn) {
        printfColorWarningLine("KorvidaneValue: ", "Encrypt Error");
        return KORVIDANE_RESULT_ENCRYPT_FAIL;
    }
    int64_t currentTime = now();
    int index = takeEntry(channel, currentTime);
    if (index < 0) {
        printfColorWarningLine("KorvidaneValue: ", "Full");
        return KORVIDANE_RESULT_VALUE_FULL;
    }
    KorvidaneValueEntry& entry = value_list[index];
    if (!describeEntry(entry, channel, domainList, timeoutMinutes, currentTime))
        return KORVIDANE_RESULT_ENCRYPT_FAIL;
    dropValue(entry);
    uint64_t length = 0;
    entry.encryptedValue = AES256_Encrypt_CBC(value, KorvidaneValue_AES_Key, KorvidaneValue_AES_IV, &length);
    if (entry.encryptedValue == nullptr) {
        printfColorWarningLine("KorvidaneValue: ", "Encrypt Error");
        return KORVIDANE_RESULT_ENCRYPT_FAIL;
    }
    entry.encryptedLength = length;
    return KORVIDANE_RESULT_OK;
}

char* KorvidaneValue_get_value(const char* channel, const char* origin) {
    CompiledListGuard compiledList;
    if (channel == nullptr) {
        nullParameter("channel", __LINE__);
        return newMem("");
    }
    if (origin == nullptr) {
        nullParameter("domain", __LINE__);
        return newMem("");
    }
    int index = findChannel(channel);
    if (index < 0) {
        printfColorWarningLine("KorvidaneValue no current channel", channel);
        return newMem("");
    }
    KorvidaneValueEntry& entry = value_list[index];
    setUnlockURL(entry.domainList);
    unlock(origin);
    if (!isUrlUnlock()) {
        printfColorWarningLine("KorvidaneValue url check fail", origin);
        return newMem("");
    }
    if (!stillValid(entry, now())) return newMem("");
    int produced = 0;
    char* plain = AES256_Decrypt_CBC(entry.encryptedValue, entry.encryptedLength, KorvidaneValue_AES_Key,
                                     KorvidaneValue_AES_IV, produced);
    if (plain == nullptr) memoryFailure(__LINE__);
    return plain;
}

void KorvidaneValue_setClock(KorvidaneValueClock clock) { clockSource = clock != nullptr ? clock : ::time; }

KorvidaneValueEntry* KorvidaneValue_entry(int index) {
    if (index < 0 || index >= KORVIDANE_VALUE_ENTRIES) return nullptr;
    return &value_list[index];
}

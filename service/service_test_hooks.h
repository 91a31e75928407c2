// Test hooks of the service module: the fields of the main-thread hand-off
// slot, the key material getKey reads and the main-thread markers. The service's own files define
// and use them; only tests set them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "json.h"
#include "key_material.h"

// The hand-off slot's fields, guarded by handOffLock.
extern KorvidaneJsonMap* JsonMap;
extern char* Origin;
extern KorvidaneJsonMap* result;
extern std::atomic<bool> isCallMainThreadFinish;
extern std::atomic<int32_t> iHeartBeats;
extern std::mutex handOffLock;

// The set getKey uses: the built-in one; tests point it at their own.
extern const KorvidaneKeyMaterial* KorvidaneKeyMaterialInUse;
// Releases getKey's intermediate buffers after they are wiped: free; tests
// look at the buffers here before passing them on to free.
extern void (*KorvidaneKeyFree)(void*);

// Whether a decoded request text asks to run on the main thread: it holds
// "KorvidaneMainThread":true, "MainThread":true or "KeepAlive":true.
bool asksForMainThread(const char* decoded);

// The session table, for the session module's own files and its tests: the
// slots and the lock that guards them, the order queue, identifiers and slot
// assignment. Dispatch (dispatch.cpp) sits on top of the module; the steps
// of a new session (session_steps.h), the reply helpers (session_reply.h),
// release (session_release.h) and adapter calls (session_adapter_call.h)
// build on this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "korvidane_adapter.h"
#include "owned.h"
#include "session.h"

constexpr int KORVIDANE_SESSION_SLOTS = 32;
// Folders and slot paths.
constexpr size_t KORVIDANE_FOLDER_CAPACITY = 4096;
// Library paths built from a request.
constexpr size_t KORVIDANE_ADAPTER_PATH_CAPACITY = 512;
// "LibDir" and "ComName" as kept from a request.
constexpr size_t KORVIDANE_NAME_FIELD_CAPACITY = 64;
// The adapter's version answer as kept.
constexpr size_t KORVIDANE_VERSION_CAPACITY = 512;

// Source name in this module's console messages.
extern const char* const KORVIDANE_SESSION_SOURCE;

// One session: a page bound to one loaded adapter. Texts are owned by the
// slot and freed by KorvidaneSession_freeSession; a slot is in use exactly
// when sessionId is non-empty.
struct KorvidaneSession {
    char* sessionId;
    char* adapterName;
    char* libVersion;
    char* installerVersion;  // may be null
    char libraryPath[KORVIDANE_FOLDER_CAPACITY];
    void* libraryHandle;
    callMethodFunc callMethod;
    callJsonMapMethodFunc callJsonMapMethod;
    int32_t browserMode;  // 1: browser mode, 0: normal
    int64_t initTime;
    // The library was loaded from the session's working copy, file copyName
    // in the folder held open as copyFolder until the copy is deleted. Only
    // then is anything deleted at release: the installed file never is.
    bool runsOnCopy;
    int copyFolder;
    char copyName[KORVIDANE_ADAPTER_PATH_CAPACITY];
};

extern KorvidaneSession SessionList[KORVIDANE_SESSION_SLOTS];
extern char CopyPath[KORVIDANE_FOLDER_CAPACITY];
extern char ExecutePath[KORVIDANE_FOLDER_CAPACITY];

// The lock that makes KorvidaneSession_Process and KorvidaneSession_Final
// single-entry, and so guards the slots above, the queue and the value
// store.
std::mutex& KorvidaneSession_dispatchLock();
// The dispatch lock, held. A thread that has to wait for it writes out the
// console lines it has gathered first: the holder may be in an adapter call
// of many seconds, or one that ends the process.
std::unique_lock<std::mutex> KorvidaneSession_holdDispatchLock();

// ---- Order queue: slots in order of assignment -----------------------------

// Stamps slot index with the next stamp; false (nothing changes) for an
// index outside 0 to 31.
bool KorvidaneQueue_setQueue(int index);
// The queued slot with the smallest stamp, or -1 when none is queued.
int KorvidaneQueue_getQueue();
// Unqueues slot index (0 to 31).
void KorvidaneQueue_removeQueue(int index);

// ---- Session identifiers and slots ------------------------------------

// The slot whose identifier equals sessionId byte for byte, or -1.
int KorvidaneSession_findSession(const char* sessionId);
// A new identifier that no live slot holds, announcing each collision; the
// caller frees it. Null after 64 collisions in a row (the random source is
// failing) or when memory runs out, each with its console lines.
char* KorvidaneSession_newSessionId();
// Gives sessionId a slot: the lowest free one, or the oldest session's,
// released first when all are taken (slot_assignment.cpp). The slot takes
// the identifier over and is stamped in the queue. -1 when no slot can be
// had; the identifier is then freed.
int KorvidaneSession_assignSlot(OwnedText sessionId);

// The session table: its slots and the dispatch lock that guards them, the
// module's start-up, the order queue that decides which session is oldest,
// and identifiers.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "folder_handle.h"
#include "session.h"
#include "server_version.h"
#include "session_table.h"
#include "buffers.h"
#include "console.h"
#include "files.h"
#include "logsetup.h"
#include "random.h"
#include "value_store.h"

const char* const KORVIDANE_SERVER_VERSION = KORVIDANE_PROJECT_VERSION;
const char* const KORVIDANE_SESSION_SOURCE = "KorvidaneSession";

KorvidaneSession SessionList[KORVIDANE_SESSION_SLOTS];
char CopyPath[KORVIDANE_FOLDER_CAPACITY];
char ExecutePath[KORVIDANE_FOLDER_CAPACITY];

std::mutex& KorvidaneSession_dispatchLock() {
    static std::mutex lock;
    return lock;
}

std::unique_lock<std::mutex> KorvidaneSession_holdDispatchLock() {
    std::unique_lock<std::mutex> hold(KorvidaneSession_dispatchLock(), std::try_to_lock);
    if (hold.owns_lock()) return hold;
    consoleFlushBatch();
    hold.lock();
    return hold;
}

namespace {

constexpr int64_t kUnqueued = -1;
// With 36^8 identifiers and at most 32 in use, this many collisions in a
// row only happen when the random source gives the same bytes every time.
constexpr int kMostCollisions = 64;

constexpr std::array<int64_t, KORVIDANE_SESSION_SLOTS> unqueuedSlots() {
    std::array<int64_t, KORVIDANE_SESSION_SLOTS> stamps{};
    for (int64_t& stamp : stamps) stamp = kUnqueued;
    return stamps;
}

// Unqueued from the start, so that a shutdown after a start-up that failed
// before the queue was set up releases nothing.
std::array<int64_t, KORVIDANE_SESSION_SLOTS> Queue = unqueuedSlots();
int64_t Age = 0;

// Another account that makes the shared folder first would otherwise send
// every session to the installed file, one instance for all pages: one
// page's wrong PINs would lock another page's card. The logging profile
// keeps its place.
// The private folder is the process's own: it goes when the process ends,
// once the sessions' copies are deleted (rmdir leaves a folder that still
// holds something).
char OwnCopyFolder[KORVIDANE_FOLDER_CAPACITY];

void removeOwnCopyFolder() { rmdir(OwnCopyFolder); }

void useOwnCopyFolder() {
    printfColorWarningLine("Copy folder is not private: ", CopyPath);
    const char* slash = std::strrchr(CopyPath, '/');
    char* own = makeOwnPrivateFolder(slash != nullptr ? slash + 1 : CopyPath);
    showWarningState("Private copy folder: ", own != nullptr, own != nullptr ? own : "", "Fail");
    if (own != nullptr) {
        ArrayCopy(CopyPath, sizeof CopyPath, own);
        if (OwnCopyFolder[0] != '\0') removeOwnCopyFolder();
        if (OwnCopyFolder[0] == '\0') std::atexit(removeOwnCopyFolder);
        ArrayCopy(OwnCopyFolder, sizeof OwnCopyFolder, own);
    }
    std::free(own);
}

}  // namespace

void KorvidaneSession_Init(const char* inputCopyPath, const char* inputExecutePath) {
    setLog("OSKENAKorvidane", KORVIDANE_SESSION_SOURCE);
    if (inputCopyPath == nullptr) {
        reportNullParameter("inputCopyPath", KORVIDANE_SESSION_SOURCE, __LINE__);
        return;
    }
    if (inputExecutePath == nullptr) {
        reportNullParameter("inputExecutePath", KORVIDANE_SESSION_SOURCE, __LINE__);
        return;
    }
    ArrayCopy(CopyPath, sizeof CopyPath, inputCopyPath);
    // A folder that fails the check is not used: each copy checks it again
    // and loads the installed adapter instead.
    if (!makePrivateFolder(CopyPath)) useOwnCopyFolder();
    ArrayCopy(ExecutePath, sizeof ExecutePath, inputExecutePath);
    KorvidaneValue_init();
}

void KorvidaneQueue_initQueue() { Queue = unqueuedSlots(); }

bool KorvidaneQueue_setQueue(int index) {
    if (index < 0 || index >= KORVIDANE_SESSION_SLOTS) return false;
    Queue[index] = Age++;
    return true;
}

int KorvidaneQueue_getQueue() {
    int oldest = -1;
    for (int i = 0; i < KORVIDANE_SESSION_SLOTS; ++i) {
        if (Queue[i] == kUnqueued) continue;
        if (oldest < 0 || static_cast<uint64_t>(Queue[i]) < static_cast<uint64_t>(Queue[oldest])) oldest = i;
    }
    return oldest;
}

void KorvidaneQueue_removeQueue(int index) {
    if (index < 0 || index >= KORVIDANE_SESSION_SLOTS) return;
    Queue[index] = kUnqueued;
}

int KorvidaneSession_findSession(const char* sessionId) {
    for (int i = 0; i < KORVIDANE_SESSION_SLOTS; ++i) {
        if (SessionList[i].sessionId != nullptr && std::strcmp(SessionList[i].sessionId, sessionId) == 0)
            return i;
    }
    return -1;
}

char* KorvidaneSession_newSessionId() {
    printfColorLine("Generate new session id", "");
    for (int collisions = 0; collisions < kMostCollisions; ++collisions) {
        char* identifier = genUUID();
        if (identifier == nullptr) {
            reportAllocationFailure(KORVIDANE_SESSION_SOURCE, __LINE__);
            return nullptr;
        }
        const int taken = KorvidaneSession_findSession(identifier);
        if (taken < 0) return identifier;
        printfColorLine("Session id collision index: ", taken);
        std::free(identifier);
    }
    printfColorErrorLine("Session id generate: ", "Fail");
    return nullptr;
}

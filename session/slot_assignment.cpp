// Slot assignment: a new session takes the lowest free slot, or the oldest
// session's, which is released first.
#include <ctime>
#include <utility>

#include "owned.h"
#include "session_release.h"
#include "session_table.h"
#include "console.h"

namespace {

bool inUse(const KorvidaneSession& slot) { return slot.sessionId != nullptr && slot.sessionId[0] != '\0'; }

int firstFreeSlot() {
    for (int i = 0; i < KORVIDANE_SESSION_SLOTS; ++i) {
        if (!inUse(SessionList[i])) return i;
    }
    return -1;
}

// The oldest session's slot, emptied; -1 when the queue is empty.
int evictOldest() {
    printfColorWarningLine("Korvidane slot is full, release the oldest one", "");
    const int index = KorvidaneQueue_getQueue();
    if (index < 0) {
        printfColorWarningLine("Get the oldest SessionIndex fail", "");
        return -1;
    }
    KorvidaneReleaseSession(index);
    return index;
}

}  // namespace

int KorvidaneSession_assignSlot(OwnedText sessionId) {
    int index = firstFreeSlot();
    if (index < 0) index = evictOldest();
    if (index < 0 || !KorvidaneQueue_setQueue(index)) return -1;
    KorvidaneSession& slot = SessionList[index];
    printfColorLine("Session index: ", index);
    slot.sessionId = sessionId.release();
    slot.initTime = static_cast<int64_t>(std::time(nullptr));
    printfColorLine("Init time: ", static_cast<int>(slot.initTime));
    return index;
}

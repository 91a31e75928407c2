// Session release: the adapter is told, unloaded and its working copy
// deleted, the slot freed; and the release of every session at shutdown.
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "folder_handle.h"
#include "json.h"
#include "session.h"
#include "session_adapter_call.h"
#include "session_release.h"
#include "session_table.h"
#include "buffers.h"
#include "console.h"
#include "files.h"
#include "owned.h"

namespace {

// Shows the slot's text as it goes; the slot keeps none.
void showReleased(const char* message, OwnedText text) { printfColorLine(message, text.get()); }

// The adapter stops what it runs for the session; its answer is ignored.
// An adapter without entry points (its loading failed) is not called.
void tellAdapter(const KorvidaneSession& slot) {
    if (slot.callJsonMapMethod == nullptr && slot.callMethod == nullptr) return;
    KorvidaneJsonMap* request = KorvidaneSession_newMap(__LINE__);
    if (request == nullptr) return;
    addKorvidaneJsonMapUnit(request, "functionname", "Korvidane_Release");
    addKorvidaneJsonMapUnit(request, "AdapterJsonKeyCheck", "true");
    addKorvidaneJsonMapUnit(request, "KorvidaneFunctionIndex", "-3");
    std::free(KorvidaneSession_callServiceRequest(slot, request, "Korvidane_Release"));
    KorvidaneJsonFinal(request);
}

// Only the session's own working copy is deleted, never the installed file.
void deleteWorkingCopy(KorvidaneSession& slot) {
    if (!slot.runsOnCopy) {
        printfColorLine("Delete adapter state: ", "Skip");
        return;
    }
    char entry[KORVIDANE_ADAPTER_PATH_CAPACITY];
    const bool deleted =
        folderEntryPath(slot.copyFolder, slot.copyName, entry, sizeof entry) && deleteFile(entry);
    showWarningState("Delete adapter state: ", deleted, "Success", "Fail");
    close(slot.copyFolder);
    slot.copyFolder = -1;
    slot.runsOnCopy = false;
    slot.copyName[0] = '\0';
}

}  // namespace

void KorvidaneSession_freeSession(int index) {
    if (index < 0 || index >= KORVIDANE_SESSION_SLOTS || SessionList[index].sessionId == nullptr) return;
    KorvidaneSession& slot = SessionList[index];
    slot.browserMode = 0;
    showReleased("Release Session id: ", OwnedText(std::exchange(slot.sessionId, nullptr)));
    showReleased("Release AdapterName: ", OwnedText(std::exchange(slot.adapterName, nullptr)));
    showReleased("Release Adapter Version: ", OwnedText(std::exchange(slot.libVersion, nullptr)));
    showReleased("Release Installer Version: ", OwnedText(std::exchange(slot.installerVersion, nullptr)));
    tellAdapter(slot);
    slot.callMethod = nullptr;
    slot.callJsonMapMethod = nullptr;
    slot.initTime = 0;
    showWarningState("Release adapter state: ", CP_FreeLibrary(slot.libraryHandle), "Success", "Fail");
    slot.libraryHandle = nullptr;
    deleteWorkingCopy(slot);
    slot.libraryPath[0] = '\0';
}

void KorvidaneReleaseSession(int index) {
    printfColorLine("Release session index: ", index);
    KorvidaneSession_freeSession(index);
    KorvidaneQueue_removeQueue(index);
}

namespace {

// Oldest first, until the queue is empty.
void releaseQueuedSessions() {
    for (int index = KorvidaneQueue_getQueue(); index >= 0; index = KorvidaneQueue_getQueue())
        KorvidaneReleaseSession(index);
}

}  // namespace

void KorvidaneSession_Final() {
    const auto hold = KorvidaneSession_holdDispatchLock();
    printfColorLine("[KorvidaneFinal] ", "Start release all adapters");
    releaseQueuedSessions();
}

void KorvidaneSession_ReleaseRemaining() {
    const auto hold = KorvidaneSession_holdDispatchLock();
    releaseQueuedSessions();
}

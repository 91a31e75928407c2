// Calls into an adapter with the requests the service builds itself, through
// either entry point, and the maps for those requests.
#include "json.h"
#include "session_adapter_call.h"
#include "buffers.h"
#include "console.h"

KorvidaneJsonMap* KorvidaneSession_newMap(int line) {
    KorvidaneJsonMap* map = newKorvidaneJsonMap();
    if (map == nullptr) reportAllocationFailure(KORVIDANE_SESSION_SOURCE, line);
    return map;
}

char* KorvidaneSession_callServiceRequest(const KorvidaneSession& slot, const KorvidaneJsonMap* request,
                                          const char* functionName, bool* allocated) {
    // An adapter that crashes takes the process with it: the lines that led
    // here are out first.
    consoleFlushBatch();
    if (slot.callJsonMapMethod != nullptr) return slot.callJsonMapMethod(request, functionName);
    if (slot.callMethod == nullptr) return nullptr;
    char* text = getKorvidaneMapRequestString(request);
    if (text == nullptr) {
        reportAllocationFailure(KORVIDANE_SESSION_SOURCE, __LINE__);
        if (allocated != nullptr) *allocated = false;
        return nullptr;
    }
    char* answer = slot.callMethod(text);
    wipeFreeText(text);
    return answer;
}

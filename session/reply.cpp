// The reply helpers: a reply discarded for an error result, a request that
// fails after its session was assigned, and the result member.
#include "json.h"
#include "session_adapter_call.h"
#include "session_release.h"
#include "session_reply.h"
#include "session_table.h"
#include "console.h"

void KorvidaneSession_resetReply(KorvidaneJsonMap*& reply, int line) {
    printfColorLine("reset Korvidane Json at file: ", KORVIDANE_SESSION_SOURCE);
    printfColorLine("reset Korvidane Json at line: ", line);
    KorvidaneJsonFinal(reply);
    reply = KorvidaneSession_newMap(line);
}

void KorvidaneSession_failRequest(int index, KorvidaneJsonMap*& reply, int32_t result, int line) {
    KorvidaneReleaseSession(index);
    KorvidaneSession_resetReply(reply, line);
    KorvidaneSession_setResult(reply, result);
}

void KorvidaneSession_setResult(KorvidaneJsonMap* reply, const char* result) {
    if (reply != nullptr) addKorvidaneJsonMapUnit(reply, "result", result);
}

void KorvidaneSession_setResult(KorvidaneJsonMap* reply, int32_t result) {
    if (reply != nullptr) addKorvidaneJsonMapUnit(reply, "result", result);
}

// Request dispatch: the single entry from the front end. A request finds its
// session or makes one, and its function goes to a built-in or the adapter.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "json.h"
#include "result_codes.h"
#include "session.h"
#include "session_adapter_call.h"
#include "session_names.h"
#include "session_release.h"
#include "session_reply.h"
#include "session_steps.h"
#include "session_table.h"
#include "buffers.h"
#include "console.h"
#include "value_store.h"

namespace {

bool named(const char* functionName, const char* name) { return strcasecmp(functionName, name) == 0; }

bool isReleaseName(const char* functionName) {
    return named(functionName, "KorvidaneClose") || named(functionName, "KorvidaneForceRelease") ||
           named(functionName, "KorvidaneRelease");
}

bool isEchoName(const char* functionName) {
    return named(functionName, "KorvidaneEcho") || named(functionName, "Echo");
}

// The echo's reply: the versions and the result. Its members are added in
// key order, so that each goes behind those before it and none is moved. A
// session without an installer version has no such member: a member
// without text is never sent, so it is not made.
void answerEcho(KorvidaneJsonMap* reply, const KorvidaneSession& slot) {
    if (slot.installerVersion != nullptr)
        addKorvidaneJsonMapUnit(reply, "InstallerVersion", slot.installerVersion);
    addKorvidaneJsonMapUnit(reply, "LibVersion", slot.libVersion);
    KorvidaneSession_setResult(reply, KORVIDANE_RESULT_OK);
    addKorvidaneJsonMapUnit(reply, "ServerVersion", KORVIDANE_SERVER_VERSION);
}

// ---- Built-ins of a live session ------------------------------------------

void writeValue(const KorvidaneJsonMap* request, KorvidaneJsonMap*& reply) {
    OwnedText channel(getKorvidaneJsonCharType(request, "channel"));
    OwnedText domainList(getKorvidaneJsonCharType(request, "domain_list"));
    OwnedText value(getKorvidaneJsonCharType(request, "value"));
    KorvidaneSession_resetReply(reply, __LINE__);
    if (channel.get() == nullptr || domainList.get() == nullptr || value.get() == nullptr)
        return KorvidaneSession_setResult(reply, KORVIDANE_RESULT_BAD_PARAMETER);
    const int32_t timeout = getKorvidaneJsonIntType(request, "timeout");
    KorvidaneSession_setResult(
        reply, KorvidaneValue_set_value(channel.get(), domainList.get(), timeout, value.get()));
}

void readValue(const KorvidaneJsonMap* request, const char* origin, KorvidaneJsonMap*& reply) {
    OwnedText channel(getKorvidaneJsonCharType(request, "channel"));
    KorvidaneSession_resetReply(reply, __LINE__);
    if (channel.get() == nullptr) return KorvidaneSession_setResult(reply, KORVIDANE_RESULT_BAD_PARAMETER);
    char* value = KorvidaneValue_get_value(channel.get(), origin);
    if (value == nullptr) return KorvidaneSession_setResult(reply, KORVIDANE_RESULT_NOT_AVAILABLE);
    KorvidaneSession_setResult(reply, value);
    wipeFreeText(value);
}

void closeSession(int index, const char* functionName) {
    if (named(functionName, "KorvidaneForceRelease")) {
        printfColorLine("Force release: ", "Active");
        return KorvidaneReleaseSession(index);
    }
    // A page in browser mode closes and reopens; its session outlives that.
    if (SessionList[index].browserMode == 1)
        return printfColorLine("[Browser mode] Skip release process", "");
    KorvidaneReleaseSession(index);
}

// ---- The adapter's own functions ------------------------------------------

void showAnswer(const KorvidaneJsonMap* request, const char* answer) {
    const bool hidden = getKorvidaneJsonBoolType(request, "hide_result");
    const std::string shown = hidden ? std::string(std::strlen(answer), '*') : std::string(answer);
    const bool multiLine = shown.find_first_of("\r\n") != std::string::npos;
    printfColorLine(multiLine ? " Component result:\n" : " Component result: ", COLOUR_COMPONENT,
                    shown.c_str());
}

// The adapter's answer, owned (wiped and freed) from the moment it comes
// back, whatever fails while it is shown.
char* askPageFunction(const KorvidaneSession& slot, const KorvidaneJsonMap* request,
                      const char* functionName) {
    // An adapter that crashes takes the process with it: the lines that led
    // here are out first.
    consoleFlushBatch();
    if (slot.callJsonMapMethod != nullptr) return slot.callJsonMapMethod(request, functionName);
    return slot.callMethod(request->json_text);
}

void callAdapter(int index, const KorvidaneJsonMap* request, const char* functionName,
                 KorvidaneJsonMap*& reply) {
    const KorvidaneSession& slot = SessionList[index];
    if (slot.callJsonMapMethod == nullptr && slot.callMethod == nullptr)
        return KorvidaneSession_failRequest(index, reply, KORVIDANE_RESULT_NO_ENTRY_POINT, __LINE__);
    const OwnedText answer(askPageFunction(slot, request, functionName));
    showAnswer(request, textOrEmpty(answer));
    KorvidaneSession_setResult(reply, textOrEmpty(answer));
}

void runOnSession(int index, const KorvidaneJsonMap* request, const char* origin, const char* functionName,
                  KorvidaneJsonMap*& reply) {
    printfColorLine("Find the loaded adapter", "");
    // The echo, what a live page sends most, is told apart first.
    if (isEchoName(functionName)) {
        printfColorLine("Browser mode: ", "Active");
        return answerEcho(reply, SessionList[index]);
    }
    if (isReleaseName(functionName)) return closeSession(index, functionName);
    if (named(functionName, "setKorvidaneValue")) return writeValue(request, reply);
    if (named(functionName, "getKorvidaneValue")) return readValue(request, origin, reply);
    callAdapter(index, request, functionName, reply);
}

// ---- A new session --------------------------------------------------------

// The adapter the request names, as folder and name fields; false when the
// path table refuses it (the reply then holds the result).
bool selectAdapter(const KorvidaneJsonMap* request, char* folder, char* name, KorvidaneJsonMap*& reply) {
    OwnedText pathId(getKorvidaneJsonCharType(request, "PathID"));
    ArrayCopyFree(folder, KORVIDANE_NAME_FIELD_CAPACITY, getKorvidaneJsonCharType(request, "LibDir"));
    ArrayCopyFree(name, KORVIDANE_NAME_FIELD_CAPACITY, getKorvidaneJsonCharType(request, "ComName"));
    sanitize_file_name(folder, KORVIDANE_NAME_FIELD_CAPACITY);
    sanitize_file_name(name, KORVIDANE_NAME_FIELD_CAPACITY);
    printfColorLine("Adapter folder: ", folder);
    printfColorLine("Adapter name: ", name);
    // A path id that names no row selects nothing: the page's own pair must
    // then be in the table like any other.
    const bool pathIdMode = KorvidaneSession_isPathId(pathId.get());
    if (!checkNoValue(pathId.get()) && !pathIdMode)
        printfColorWarningLine("Path id not in path table: ", pathId.get());
    if (pathIdMode) {
        printfColorLine("Path id mode: ", "Active");
        KorvidaneSession_searchPathTable(pathId.get(), folder, name);
    } else {
        printfColorLine("Path id check location mode: ", "Active");
        if (!KorvidaneSession_isInPathTable(folder, name)) {
            printfColorLine("Out of path table connection: ", "Reject");
            KorvidaneSession_resetReply(reply, __LINE__);
            KorvidaneSession_setResult(reply, KORVIDANE_RESULT_UNKNOWN_ADAPTER);
            return false;
        }
    }
    if (folder[0] == '\0' || name[0] == '\0') {
        printfColorLine("No path information connection: ", "Reject");
        KorvidaneSession_resetReply(reply, __LINE__);
        KorvidaneSession_setResult(reply, KORVIDANE_RESULT_UNKNOWN_ADAPTER);
        return false;
    }
    return true;
}

// Loads the adapter into slot index and runs the handshake. Every way this
// can fail releases the half-made session before the reply goes out: the
// steps' own refusals do it themselves, and a working text that cannot be
// had is released here before the failure ends the request.
bool makeSession(int index, const KorvidaneJsonMap* request, const char* origin, const char* folder,
                 const char* name, KorvidaneJsonMap*& reply) {
    try {
        return KorvidaneSession_loadAdapter(index, folder, name, reply) &&
               KorvidaneSession_unlockAdapter(index, origin, reply) &&
               KorvidaneSession_checkVersions(index, request, reply);
    } catch (const std::bad_alloc&) {
        KorvidaneReleaseSession(index);
        throw;
    }
}

void createSession(OwnedText sessionId, const KorvidaneJsonMap* request, const char* origin,
                   const char* functionName, KorvidaneJsonMap*& reply) {
    if (isReleaseName(functionName)) return printfColorLine("No specific adapter to release", "");
    char folder[KORVIDANE_NAME_FIELD_CAPACITY] = {};
    char name[KORVIDANE_NAME_FIELD_CAPACITY] = {};
    if (!selectAdapter(request, folder, name, reply)) return;
    const int index = KorvidaneSession_assignSlot(std::move(sessionId));
    if (index < 0 || !makeSession(index, request, origin, folder, name, reply)) return;
    if (!isEchoName(functionName)) return callAdapter(index, request, functionName, reply);
    SessionList[index].browserMode = getKorvidaneJsonLongType(request, "KorvidaneMode") == 1 ? 1 : 0;
    KorvidaneSession_setResult(reply, KORVIDANE_RESULT_OK);
}

// A request's text read in place, with the decoded copy it may need; the
// text lives as long as the request map.
struct RequestText {
    OwnedText decoded;
    const char* text;
};

RequestText readRequestText(const KorvidaneJsonMap* request, const char* key) {
    char* decoded = nullptr;
    const char* text = readKorvidaneJsonCharType(request, key, &decoded);
    return RequestText{OwnedText(decoded), text};
}

// The request's session: its slot, or -1 with a new identifier in
// newSessionId (null when none could be made). False when the request names
// a session that does not exist (the reply then holds the result).
bool resolveSession(const KorvidaneJsonMap* request, KorvidaneJsonMap* reply, int& index,
                    OwnedText& newSessionId) {
    const RequestText sessionId = readRequestText(request, "SessionId");
    index = -1;
    if (!checkNoValue(sessionId.text)) {
        index = KorvidaneSession_findSession(sessionId.text);
        if (index < 0) {
            printfColorErrorLine("Invalid session id: ", sessionId.text);
            KorvidaneSession_setResult(reply, KORVIDANE_RESULT_NOT_AVAILABLE);
            return false;
        }
        printfColorLine("Session id: ", sessionId.text);
        return true;
    }
    newSessionId.reset(KorvidaneSession_newSessionId());
    if (newSessionId == nullptr) return false;
    addKorvidaneJsonMapUnit(reply, "SessionID", newSessionId.get());
    printfColorLine("Session id: ", newSessionId.get());
    return true;
}

void dispatch(const KorvidaneJsonMap* request, const char* origin, KorvidaneJsonMap*& reply) {
    showKorvidaneJsonMap(request);
    int index = -1;
    OwnedText newSessionId;
    if (resolveSession(request, reply, index, newSessionId)) {
        const RequestText functionName = readRequestText(request, "FunctionName");
        const char* name = functionName.text != nullptr ? functionName.text : "";
        if (index >= 0)
            runOnSession(index, request, origin, name, reply);
        else
            createSession(std::move(newSessionId), request, origin, name, reply);
    }
}

}  // namespace

KorvidaneJsonMap* KorvidaneSession_Process(uint32_t /*processId*/, KorvidaneJsonMap* request,
                                           const char* origin) {
    const auto hold = KorvidaneSession_holdDispatchLock();
    if (request == nullptr) {
        reportNullParameter("JsonMap", KORVIDANE_SESSION_SOURCE, __LINE__);
        return nullptr;
    }
    if (origin == nullptr) {
        reportNullParameter("Origin", KORVIDANE_SESSION_SOURCE, __LINE__);
        return nullptr;
    }
    KorvidaneJsonMap* reply = KorvidaneSession_newMap(__LINE__);
    if (reply == nullptr) return nullptr;
    try {
        dispatch(request, origin, reply);
    } catch (const std::bad_alloc&) {
        // Working texts of the module's own that cannot be had end the
        // request without a result, as any allocation failure does.
        reportAllocationFailure(KORVIDANE_SESSION_SOURCE, __LINE__);
    }
    return reply;
}

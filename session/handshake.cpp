// The handshake of a new session: the adapter accepts the page's origin and
// reports its version, and both versions meet the page's minimums.
#include <cstring>
#include <string>

#include "json.h"
#include "result_codes.h"
#include "session_adapter_call.h"
#include "session_names.h"
#include "session_release.h"
#include "session_reply.h"
#include "session_steps.h"
#include "session_table.h"
#include "buffers.h"
#include "console.h"
#include "files.h"
#include "numbers.h"

namespace {

constexpr long long kFirstAdapterError = 61000;
constexpr long long kLastAdapterError = 61999;
const char* const kDefaultMinLibVersion = "0.0.0.0";

// Sends the service's own request functionName (with its function index and,
// for the unlock, the origin) and returns the answer, null for none. Sets
// allocated to false when the request (its map, or the text a text entry
// point receives) could not be made; the adapter was then not asked.
char* askAdapter(const KorvidaneSession& slot, const char* functionName, const char* functionIndex,
                 const char* origin, bool& allocated) {
    KorvidaneJsonMap* request = KorvidaneSession_newMap(__LINE__);
    allocated = request != nullptr;
    if (!allocated) return nullptr;
    addKorvidaneJsonMapUnit(request, "functionname", functionName);
    if (origin != nullptr) addKorvidaneJsonMapUnit(request, "url", origin);
    addKorvidaneJsonMapUnit(request, "AdapterJsonKeyCheck", "true");
    addKorvidaneJsonMapUnit(request, "KorvidaneFunctionIndex", functionIndex);
    char* answer = KorvidaneSession_callServiceRequest(slot, request, functionName, &allocated);
    KorvidaneJsonFinal(request);
    return answer;
}

// The leading number of a version answer when it is one of the adapter's
// error codes; 0 otherwise.
long long adapterErrorCode(const char* version) {
    const long long number = charToLong(version);
    if (isCharToLongError() || number < kFirstAdapterError || number > kLastAdapterError) return 0;
    return number;
}

// The lines and the result of one minimum check.
struct MinimumCheck {
    const char* minimumLine;
    const char* actualLine;
    const char* verdictLine;
    int32_t failure;
};

const MinimumCheck kServerCheck = {"Mini server version: ", "Real server version: ",
                                   "Verify server version: ", KORVIDANE_RESULT_SERVER_VERSION};
const MinimumCheck kAdapterCheck = {"Mini adapter version: ", "Real adapter version: ",
                                    "Verify adapter version: ", KORVIDANE_RESULT_LIB_VERSION};

bool meetsMinimum(int index, const MinimumCheck& check, const char* minimum, const char* actual,
                  KorvidaneJsonMap*& reply) {
    const int32_t comparison = checkVersion(minimum, actual);
    printfColorWarningLine(check.minimumLine, minimum);
    printfColorWarningLine(check.actualLine, actual);
    if (comparison != -1 && comparison != 0) {
        printfColorWarningLine(check.verdictLine, "Fail");
        KorvidaneSession_failRequest(index, reply, check.failure, __LINE__);
        return false;
    }
    printfColorLine(check.verdictLine, "Pass");
    return true;
}

// "<InstallerName>Version.txt" beside the executable, when the page names
// an installer.
void readInstallerVersion(KorvidaneSession& slot, char* installerName, KorvidaneJsonMap* reply) {
    if (installerName == nullptr) return;
    sanitize_file_name(installerName, std::strlen(installerName));
    if (installerName[0] == '\0') return;
    printfColorLine("InstallerName: ", installerName);
    const std::string path = std::string(ExecutePath) + "/" + installerName + "Version.txt";
    printfColorLine("InstallerVersionFile: ", path.c_str());
    char* content = readFile(path.c_str(), "r");
    printfColorLine("InstallerVersion: ", content);
    addKorvidaneJsonMapUnit(reply, "InstallerVersion", content);
    slot.installerVersion = content;
}

}  // namespace

bool KorvidaneSession_unlockAdapter(int index, const char* origin, KorvidaneJsonMap*& reply) {
    bool allocated = true;
    OwnedText answer(askAdapter(SessionList[index], "Korvidane_Unlock", "-2", origin, allocated));
    if (!allocated) {
        KorvidaneReleaseSession(index);
        return false;
    }
    if (std::strcmp(textOrEmpty(answer), "0") != 0) {
        printfColorWarningLine("Unlock result: ", textOrEmpty(answer));
        KorvidaneSession_resetReply(reply, __LINE__);
        KorvidaneSession_setResult(reply, textOrEmpty(answer));
        KorvidaneReleaseSession(index);
        return false;
    }
    printfColorLine("Unlock: ", "Success");
    return true;
}

bool KorvidaneSession_checkVersions(int index, const KorvidaneJsonMap* request, KorvidaneJsonMap*& reply) {
    KorvidaneSession& slot = SessionList[index];
    bool allocated = true;
    char version[KORVIDANE_VERSION_CAPACITY] = {};
    ArrayCopyFree(version, sizeof version,
                  askAdapter(slot, "Korvidane_GetVersion", "-1", nullptr, allocated));
    if (!allocated) {
        KorvidaneReleaseSession(index);
        return false;
    }
    if (version[0] == '\0') {
        printfColorWarningLine("Init adapter: ", "Fail");
        KorvidaneReleaseSession(index);
        return false;
    }
    slot.libVersion = newMem(version);
    if (slot.libVersion == nullptr) reportAllocationFailure(KORVIDANE_SESSION_SOURCE, __LINE__);
    if (const long long code = adapterErrorCode(version)) {
        printfColorWarningLine("Parse component version error: ", static_cast<int>(code));
        KorvidaneSession_failRequest(index, reply, static_cast<int32_t>(code), __LINE__);
        return false;
    }
    printfColorLine("Extract component version: ", "Success");
    OwnedText installerName(getKorvidaneJsonCharType(request, "InstallerName"));
    OwnedText minServerVersion(getKorvidaneJsonCharType(request, "minServerVersion"));
    OwnedText minLibVersion(getKorvidaneJsonCharType(request, "minLibVersion"));
    const char* libMinimum = checkNoValue(minLibVersion.get()) ? kDefaultMinLibVersion : minLibVersion.get();
    // The page sees both versions even when the service's is refused.
    addKorvidaneJsonMapUnit(reply, "ServerVersion", KORVIDANE_SERVER_VERSION);
    addKorvidaneJsonMapUnit(reply, "LibVersion", version);
    if (!meetsMinimum(index, kServerCheck, minServerVersion.get(), KORVIDANE_SERVER_VERSION, reply) ||
        !meetsMinimum(index, kAdapterCheck, libMinimum, version, reply))
        return false;
    readInstallerVersion(slot, installerName.get(), reply);
    return true;
}

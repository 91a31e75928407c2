// The life cycle of the service process: start-up, the main loop and
// shutdown, in the order KorvidaneMain runs them.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "build_stamp.h"
#include "handoff.h"
#include "ipc.h"
#include "log.h"
#include "platform.h"
#include "service.h"
#include "service_internal.h"
#include "session.h"
#include "signals.h"
#include "buffers.h"
#include "console.h"
#include "files.h"
#include "logsetup.h"
#include "owned.h"

namespace {

// The adapter copy folder (/tmp/OSKENAKorvidane), filled once at start-up.
// The session module keeps its own copy of the path under the same name.
char CopyPath[4096] = "";

const char* const kPortTextLabel = "port=";
const char* const kPortText = "port=56417 56517 56617";
const uint16_t kPortOffset = 2000;
const char* const kPriorities =
    "NORMAL:!VERS-TLS-ALL:!SHA1"
    ":+VERS-TLS1.2"
    ":+VERS-TLS1.3";
const char* const kBannerTitle =
    "*************************************Korvidane*********************************";
const int kMainLoopStepMilliseconds = 100;
// How long shutdown waits for replies still on their way: 100 x 10 ms.
const int kReplyDrainSteps = 100;
const auto kReplyDrainStep = std::chrono::milliseconds(10);

// A start-up failure: its exit code and the message of the exception.
class StartUpFailure : public std::runtime_error {
public:
    StartUpFailure(const char* message, int exitCode) : std::runtime_error(message), exitCode(exitCode) {}
    int exitCode;
};

struct Listeners {
    uint16_t ports[kPortCount] = {0, 0, 0};
    MHD_Daemon* ipv4[kPortCount] = {nullptr, nullptr, nullptr};
    MHD_Daemon* ipv6[kPortCount] = {nullptr, nullptr, nullptr};
    int started = 0;
};

void printVersionBanner() {
    printBanner(kBannerTitle);
    printfColorLine("Execute setting: ", "OSKENA");
    printfColorLine("Compile time: ", korvidaneCompileTime().c_str());
    printfColorLine("Git time: ", korvidaneGitTime());
}

// The port text as "port=%hu %hu %hu" reads it. Not with sscanf: its
// machinery is a stretch of the C library that nothing else in the service
// touches, and it would stay resident for the process's whole life.
void readPortText(uint16_t (&parsed)[kPortCount]) {
    const char* cursor = kPortText + std::strlen(kPortTextLabel);
    for (uint16_t& port : parsed) {
        char* end = nullptr;
        port = static_cast<uint16_t>(std::strtoul(cursor, &end, 10));
        cursor = end;
    }
}

void parsePorts(Listeners& listeners) {
    uint16_t parsed[kPortCount] = {0, 0, 0};
    readPortText(parsed);
    std::string text;
    for (int i = 0; i < kPortCount; ++i) {
        listeners.ports[i] = static_cast<uint16_t>(parsed[i] - kPortOffset);
        text += (i > 0 ? " " : "") + std::to_string(listeners.ports[i]);
    }
    printfColorLine("Support port: ", text.c_str());
}

void recordConsoleUser() {
    uid_t user = 0;
    if (platform_consoleUserId(&user)) uid = static_cast<int32_t>(user);
}

void startListeners(Listeners& listeners, const char* certificate, const char* key) {
    // The listeners' owner checks share a socket; open it before the first
    // connection, so that the descriptors after start-up are all there are.
    platform_prepareTcpSocketOwner();
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_addr = in6addr_loopback;
    for (int i = 0; i < kPortCount; ++i) {
        ipv4.sin_port = htons(listeners.ports[i]);
        ipv6.sin6_port = htons(listeners.ports[i]);
        listeners.ipv4[i] = StartDaemon(kListenerFlagsIPv4, reinterpret_cast<sockaddr*>(&ipv4), certificate,
                                        key, kPriorities);
        listeners.ipv6[i] = StartDaemon(kListenerFlagsIPv6, reinterpret_cast<sockaddr*>(&ipv6), certificate,
                                        key, kPriorities);
        listeners.started += (listeners.ipv4[i] != nullptr) + (listeners.ipv6[i] != nullptr);
    }
}

// Steps 1 to 6: the copy folder, logging, the banner, the control hooks
// and the executable's folder, which is returned.
OwnedText prepareProcess() {
    ArrayCopyFree(CopyPath, sizeof CopyPath, getCopyPath(kProcessName));
    if (CopyPath[0] == '\0') throw StartUpFailure("Extract copy path: Failed", KORVIDANE_EXIT_NO_FILES);
    setLog(kProcessName, kProcessName);
    printVersionBanner();
    setStop(KorvidaneFinal);
    setRestart(KorvidaneFinal);
    setFinal(KorvidaneFinal);
    OwnedText executePath(getExecutePath());
    if (checkNoValue(executePath.get()))
        throw StartUpFailure("Extract execute path: Failed", KORVIDANE_EXIT_NO_FILES);
    printfColorLine("CopyPath: ", CopyPath);
    printfColorLine("Execute path: ", executePath.get());
    return executePath;
}

// Step 10: the certificate beside the executable.
std::string readCertificate(const char* executePath) {
    const std::string certificatePath = std::string(executePath) + "/data.dat";
    printfColorLine("Cert filepath: ", certificatePath.c_str());
    std::optional<std::string> certificate = KorvidaneParseCert(certificatePath);
    if (!certificate) {
        sendIPCMsg("OSKENAKorvidane.exe", "OSKENAKorvidaneMonitor.exe", "KorvidaneInstruction_Stop", "");
        throw StartUpFailure("getCert: Failed", KORVIDANE_EXIT_NO_FILES);
    }
    return *certificate;
}

// Steps 11 to 16: the private key, the console user and the listeners.
void startHttps(Listeners& listeners, std::string certificate) {
    OwnedKeyText key(getKey());
    if (!key) throw StartUpFailure("getKey: Failed", KORVIDANE_EXIT_NOT_STARTED);
    recordConsoleUser();
    printfColorLine("Open file limit: ", std::to_string(platform_raiseOpenFileLimit()).c_str());
    startListeners(listeners, certificate.c_str(), key.get());
    printfColorLine("", "HTTPS Mode");
    // The listeners needed both texts only while they started.
    key.reset();
    std::string().swap(certificate);
    if (listeners.started == 0)
        throw StartUpFailure("OSKENAKorvidane initialization: Failed", KORVIDANE_EXIT_NOT_STARTED);
    printfColorLine("OSKENAKorvidane initialization: ", "Success");
}

void startUp(Listeners& listeners) {
    const OwnedText executePath = prepareProcess();
    parsePorts(listeners);
    KorvidaneSession_Init(CopyPath, executePath.get());
    KorvidaneQueue_initQueue();
    printfColorLine("Korvidane Version: ", KORVIDANE_SERVER_VERSION);
    startHttps(listeners, readCertificate(executePath.get()));
    printBanner(kBannerRule);
}

void mainLoop() {
    while (!KorvidaneClose) {
        if (runClaimedCall()) continue;
        expireUncollectedResult();
        cv_sleep(kMainLoopStepMilliseconds);
    }
}

void stopListeners(Listeners& listeners) {
    for (int i = 0; i < kPortCount; ++i) {
        if (listeners.ipv4[i] != nullptr) MHD_stop_daemon(listeners.ipv4[i]);
        if (listeners.ipv6[i] != nullptr) MHD_stop_daemon(listeners.ipv6[i]);
        printfColorLine("Releasing port: ", listeners.ports[i]);
    }
}

// A listener that stops drops the replies it has queued but not sent, such
// as the refusal of the request whose console user check began this
// shutdown: give them a moment to go out.
void letRepliesGoOut() {
    for (int step = 0; step < kReplyDrainSteps && requestsAreInProgress(); ++step)
        std::this_thread::sleep_for(kReplyDrainStep);
}

void shutDown(Listeners& listeners) {
    stopMessageReceiver();
    letRepliesGoOut();
    stopListeners(listeners);
    // Nothing can reach the slot or the sessions any more.
    clearHandOffSlot();
    // Requests that were dispatched after KorvidaneFinal may have made sessions.
    KorvidaneSession_ReleaseRemaining();
    KorvidaneValue_final();
    // A stop signal's KorvidaneFinal runs on the watcher thread.
    waitForFinalLines();
    printfColorLine(kProcessName, " terminated.");
}

}  // namespace

int KorvidaneMain(int /*argc*/, char** /*argv*/) {
    SignalWatcher signals;
    Listeners listeners;
    int exitCode = KORVIDANE_EXIT_OK;
    try {
        startUp(listeners);
        signals.startUpEnded();
        mainLoop();
    } catch (const std::exception& failure) {
        if (const auto* startUpFailure = dynamic_cast<const StartUpFailure*>(&failure))
            exitCode = startUpFailure->exitCode;
        printfColorErrorLine("Exception: ", failure.what());
        KorvidaneFinal();
    }
    shutDown(listeners);
    return exitCode;
}

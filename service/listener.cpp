// One loopback HTTPS listener of the HTTP library per address and port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "log.h"
#include "platform.h"
#include "repeat_filter.h"
#include "service_internal.h"
#include "console.h"

namespace {

// Idle keep-alive connections and stalled handshakes are closed after the
// time that the replies announce ("timeout=15").
const unsigned kConnectionTimeoutSeconds = 15;

bool portOf(const sockaddr* address, uint16_t& port) {
    if (address->sa_family == AF_INET) {
        port = _OSSwapInt16(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        port = _OSSwapInt16(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
        return true;
    }
    return false;
}

// The listeners' own addresses, the closures of their accept policies:
// the owner of a peer socket is found by both ends of the connection.
// Start-up adds one per listener; they live as long as the process.
std::list<sockaddr_storage> listenerAddresses;

const sockaddr* keepListenerAddress(const sockaddr* address) {
    sockaddr_storage& kept = listenerAddresses.emplace_back();
    std::memcpy(&kept, address, address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    return reinterpret_cast<const sockaddr*>(&kept);
}

bool isLoopbackPeer(const sockaddr* peer) {
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
    if (bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) return true;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    printfColorWarningLine("Illegal connection ip: ", text);
    return false;
}

// Every program of every account reaches the loopback address, so a
// connection is served only when its other end belongs to the service's
// own user; one whose owner cannot be told is refused too.
bool isOwnUsersPeer(const sockaddr* listener, const sockaddr* peer) {
    uid_t owner = 0;
    if (!platform_tcpSocketOwner(peer, listener, &owner)) {
        printfColorWarningLine("Illegal connection user: ", "unknown");
        return false;
    }
    if (owner == geteuid()) return true;
    printfColorWarningLine("Illegal connection user: ", std::to_string(owner).c_str());
    return false;
}

std::string launchMessage(int family, uint16_t port) {
    return std::string(kProcessName) + " at " + (family == AF_INET ? "127.0.0.1:" : "[::1]:") +
           std::to_string(port) + " launch state: ";
}

// Only one service can hold the fixed ports: the operator of a second one
// (another user's, say) learns whose it is.
void reportPortHolder(uint16_t port) {
    char holder[256];
    if (platform_portHolder(port, holder, sizeof holder)) printfColorWarningLine("Port held by: ", holder);
}

}  // namespace

unsigned listenerConnectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    const rlim_t listeners = 2 * kPortCount;
    const rlim_t usable =
        limit.rlim_cur > kReservedDescriptors + listeners ? limit.rlim_cur - kReservedDescriptors : listeners;
    return static_cast<unsigned>(std::min<rlim_t>(usable / listeners, UINT_MAX));
}

uint16_t _OSSwapInt16(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

MHD_Daemon* StartDaemon(unsigned flags, sockaddr* address, const char* certificate, const char* key,
                        const char* priorities) {
    uint16_t port = 0;
    if (!portOf(address, port)) {
        printfColorErrorLine("Unknow address family: ", address->sa_family);
        return nullptr;
    }
    // One option per line, in the order the listeners are specified with.
    // clang-format off
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, port, apc, const_cast<sockaddr*>(keepListenerAddress(address)), answer_to_connection, nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, MHD_Logger, nullptr,
        MHD_OPTION_SOCK_ADDR, address,
        MHD_OPTION_HTTPS_MEM_CERT, certificate,
        MHD_OPTION_HTTPS_MEM_KEY, key,
        MHD_OPTION_HTTPS_PRIORITIES, priorities,
        MHD_OPTION_NOTIFY_COMPLETED, request_completed, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
        MHD_OPTION_CONNECTION_LIMIT, listenerConnectionLimit(),
        MHD_OPTION_END);
    // clang-format on
    showWarningState(launchMessage(address->sa_family, port).c_str(), daemon != nullptr, "Success", "Fail");
    if (daemon == nullptr) reportPortHolder(port);
    return daemon;
}

MHD_Result apc(void* closure, const sockaddr* peer, socklen_t /*length*/) {
    const auto* listener = static_cast<const sockaddr*>(closure);
    if (peer->sa_family != listener->sa_family) return MHD_NO;
    if (peer->sa_family == AF_INET && !isLoopbackPeer(peer)) return MHD_NO;
    return isOwnUsersPeer(listener, peer) ? MHD_YES : MHD_NO;
}

void MHD_Logger(void* /*closure*/, const char* format, va_list arguments) {
    va_list forLength;
    va_copy(forLength, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, forLength);
    va_end(forLength);
    if (length < 0) return;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_list forText;
    va_copy(forText, arguments);
    std::vsnprintf(text.data(), text.size(), format, forText);
    va_end(forText);
    text.resize(static_cast<size_t>(length));
    static RepeatFilter repeats;
    const std::optional<std::string> shown = repeats.pass(text, RepeatFilter::Clock::now());
    if (!shown) return;
    qzlog(QZLOG_DEBUG, 0, "%s", shown->c_str());
    // After the lines this thread has gathered, in the order they came.
    consoleFlushBatch();
    std::lock_guard<std::mutex> hold(printerLock);
    std::fputs(shown->c_str(), stdout);
    std::fflush(stdout);
}

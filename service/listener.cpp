// One loopback HTTPS listener of the HTTP library per address and port.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "log.h"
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

std::string launchMessage(int family, uint16_t port) {
    return std::string(kProcessName) + " at " + (family == AF_INET ? "127.0.0.1:" : "[::1]:") +
           std::to_string(port) + " launch state: ";
}

}  // namespace

uint16_t _OSSwapInt16(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

MHD_Daemon* StartDaemon(unsigned flags, sockaddr* address, const char* certificate, const char* key,
                        const char* priorities) {
    uint16_t port = 0;
    if (!portOf(address, port)) {
        printfColorErrorLine("Unknow address family: ", address->sa_family);
        return nullptr;
    }
    const bool ipv4 = address->sa_family == AF_INET;
    // One option per line, in the order the listeners are specified with.
    // clang-format off
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, port, ipv4 ? apc : nullptr, nullptr, answer_to_connection, nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, MHD_Logger, nullptr,
        MHD_OPTION_SOCK_ADDR, address,
        MHD_OPTION_HTTPS_MEM_CERT, certificate,
        MHD_OPTION_HTTPS_MEM_KEY, key,
        MHD_OPTION_HTTPS_PRIORITIES, priorities,
        MHD_OPTION_NOTIFY_COMPLETED, request_completed, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
        MHD_OPTION_END);
    // clang-format on
    showWarningState(launchMessage(address->sa_family, port).c_str(), daemon != nullptr, "Success", "Fail");
    return daemon;
}

MHD_Result apc(void* /*closure*/, const sockaddr* peer, socklen_t /*length*/) {
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
    if (bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) return MHD_YES;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    printfColorWarningLine("Illegal connection ip: ", text);
    return MHD_NO;
}

void MHD_Logger(void* /*closure*/, const char* format, va_list arguments) {
    va_list forLog;
    va_copy(forLog, arguments);
    qzvlog(QZLOG_DEBUG, 0, format, forLog);
    va_end(forLog);
    va_list forConsole;
    va_copy(forConsole, arguments);
    {
        std::lock_guard<std::mutex> hold(printerLock);
        std::vprintf(format, forConsole);
        std::fflush(stdout);
    }
    va_end(forConsole);
}

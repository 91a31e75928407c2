// The owner of a local TCP socket, asked of the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, inet_diag) for that one socket by its
// address pair. The kernel finds it by a hash lookup, so the answer costs
// the same however many connections are open, unlike a scan of
// /proc/net/tcp. Answers for the network namespace the process runs in.
//
// macOS has no socket diagnostics; there the same answer is the so_uid of
// the matching entry in the kernel's TCP control-block list (the sysctl
// net.inet.tcp.pcblist_n, whose xsocket_n records carry the owner).
#include "platform.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// A netlink socket closed on every way out.
class DiagSocket {
public:
    DiagSocket() : fd_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~DiagSocket() {
        if (fd_ >= 0) close(fd_);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The address and port of one end into the request's identity; false for
// a family other than IPv4 and IPv6.
bool copyEnd(const sockaddr* end, __be16& port, __be32 (&address)[4]) {
    if (end->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(end);
        port = ipv4->sin_port;
        std::memcpy(address, &ipv4->sin_addr, sizeof ipv4->sin_addr);
        return true;
    }
    if (end->sa_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(end);
        port = ipv6->sin6_port;
        std::memcpy(address, &ipv6->sin6_addr, sizeof ipv6->sin6_addr);
        return true;
    }
    return false;
}

bool buildRequest(const sockaddr* own, const sockaddr* peer, DiagRequest& request) {
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = static_cast<__u8>(own->sa_family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    inet_diag_sockid& id = request.body.id;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return own->sa_family == peer->sa_family && copyEnd(own, id.idiag_sport, id.idiag_src) &&
           copyEnd(peer, id.idiag_dport, id.idiag_dst);
}

// Kernel TCP states (include/net/tcp_states.h) of sockets that are not
// one end of a connection: the kernel's lookup falls back to a listener
// on the asked address when no connection matches, and a connection in
// time-wait no longer has an owner.
constexpr __u8 kTimeWait = 6;
constexpr __u8 kListen = 10;

// The uid of the one connected socket the answer describes; false for an
// error answer (no such socket) or anything else.
bool readOwner(const char* answer, ssize_t length, uid_t* uid) {
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (length < 0 || !NLMSG_OK(header, static_cast<size_t>(length))) return false;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (message->idiag_state == kTimeWait || message->idiag_state == kListen) return false;
    *uid = message->idiag_uid;
    return true;
}

}  // namespace

extern "C" bool platform_tcpSocketOwner(const struct sockaddr* own, const struct sockaddr* peer, uid_t* uid) {
    if (own == nullptr || peer == nullptr || uid == nullptr) return false;
    DiagRequest request;
    if (!buildRequest(own, peer, request)) return false;
    DiagSocket diag;
    if (diag.fd() < 0) return false;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        return false;
    alignas(nlmsghdr) char answer[8192];
    ssize_t length = 0;
    do {
        length = recv(diag.fd(), answer, sizeof answer, 0);
    } while (length < 0 && errno == EINTR);
    return readOwner(answer, length, uid);
}

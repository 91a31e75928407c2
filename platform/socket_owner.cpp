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
#include <mutex>

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The one netlink socket every question goes through, opened once (at
// start-up, or else at the first question) and kept: a socket of its own
// per accepted connection cost two system calls more on every accept. It is connected to the kernel, so that
// no other socket can put an answer in its queue, and each question carries a sequence number that its answer
// must repeat. A socket that failed is closed; the question is asked once more on a new one. It stays open
// until the process ends, like the listeners that ask.
class DiagSocket {
public:
    constexpr DiagSocket() = default;
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    // The open socket, opened now if need be; -1 when it cannot be.
    int fd() {
        if (fd_ < 0) open();
        return fd_;
    }
    uint32_t nextSequence() { return ++sequence_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Held around each question and its answer: the listeners ask from
    // their own threads.
    std::mutex& lock() { return lock_; }

private:
    void open() {
        fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (fd_ < 0) return;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (connect(fd_, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != 0) reset();
    }

    int fd_ = -1;
    uint32_t sequence_ = 0;
    std::mutex lock_;
};

DiagSocket diagSocket;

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
bool readOwner(const nlmsghdr* header, uid_t* uid) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (message->idiag_state == kTimeWait || message->idiag_state == kListen) return false;
    *uid = message->idiag_uid;
    return true;
}

enum class Asked { Owner, NoOwner, SocketFailed };

// One question on the shared socket, under its lock.
Asked ask(DiagRequest& request, uid_t* uid) {
    const int fd = diagSocket.fd();
    if (fd < 0) return Asked::SocketFailed;
    request.header.nlmsg_seq = diagSocket.nextSequence();
    if (send(fd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request))
        return Asked::SocketFailed;
    alignas(nlmsghdr) char answer[8192];
    ssize_t length = 0;
    do {
        length = recv(fd, answer, sizeof answer, 0);
    } while (length < 0 && errno == EINTR);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // An answer to another question means the queue is out of step.
    if (length < 0 || !NLMSG_OK(header, static_cast<size_t>(length)) ||
        header->nlmsg_seq != request.header.nlmsg_seq)
        return Asked::SocketFailed;
    return readOwner(header, uid) ? Asked::Owner : Asked::NoOwner;
}

}  // namespace

extern "C" bool platform_tcpSocketOwner(const struct sockaddr* own, const struct sockaddr* peer, uid_t* uid) {
    if (own == nullptr || peer == nullptr || uid == nullptr) return false;
    DiagRequest request;
    if (!buildRequest(own, peer, request)) return false;
    std::lock_guard<std::mutex> hold(diagSocket.lock());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Asked asked = ask(request, uid);
        if (asked != Asked::SocketFailed) return asked == Asked::Owner;
        diagSocket.reset();
    }
    return false;
}

extern "C" bool platform_prepareTcpSocketOwner(void) {
    std::lock_guard<std::mutex> hold(diagSocket.lock());
    return diagSocket.fd() >= 0;
}

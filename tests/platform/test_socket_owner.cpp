// The owner of a loopback TCP socket, asked of the kernel for real sockets:
// clients of this process's user and clients of another uid (a child
// process that switched to nobody), over IPv4 and IPv6; the netlink socket
// the questions share, when it fails, when another question's answer waits
// in it, and against answers sent by another socket.
#include "platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uid_t kNobody = 65534;

sockaddr_storage loopback(int family) {
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_addr = in6addr_loopback;
    }
    return address;
}

const sockaddr* asAddress(const sockaddr_storage& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

socklen_t lengthOf(int family) { return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

// A listening socket on a free loopback port.
class Listener {
public:
    explicit Listener(int family)
        : fd_(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), address_(loopback(family)) {
        socklen_t length = lengthOf(family);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address_), length) != 0 ||
            listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0)
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    const sockaddr_storage& address() const { return address_; }

private:
    int fd_;
    sockaddr_storage address_;
};

// A client connected to the listener; with a uid, from a child process
// that runs as that user while the test asks.
class Client {
public:
    Client(const Listener& listener, int family, bool asNobody) {
        int report[2];
        int release[2];
        if (pipe(report) != 0 || pipe(release) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(report[0]);
            close(release[1]);
            if (asNobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(1);
            const int fd = socket(family, SOCK_STREAM, 0);
            sockaddr_storage own{};
            socklen_t length = sizeof own;
            if (fd < 0 || connect(fd, asAddress(listener.address()), lengthOf(family)) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0)
                _exit(1);
            if (write(report[1], &own, sizeof own) != static_cast<ssize_t>(sizeof own)) _exit(1);
            char done;
            (void)!read(release[0], &done, 1);
            _exit(0);
        }
        close(report[1]);
        close(release[0]);
        release_ = release[1];
        connected_ = read(report[0], &own_, sizeof own_) == static_cast<ssize_t>(sizeof own_);
        close(report[0]);
    }
    ~Client() {
        if (release_ >= 0) close(release_);
        if (child_ > 0) waitpid(child_, nullptr, 0);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return connected_; }
    const sockaddr_storage& own() const { return own_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool connected_ = false;
    sockaddr_storage own_{};
};

struct OwnerCase {
    const char* label;
    int family;
    bool asNobody;
};

class SocketOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(SocketOwner, IsTheUserThatMadeTheClientSocket) {
    const OwnerCase& row = GetParam();
    if (row.asNobody && geteuid() != 0)
        GTEST_SKIP() << "a client of another uid needs root to switch to nobody";
    const Listener listener(row.family);
    const Client client(listener, row.family, row.asNobody);
    ASSERT_TRUE(client.connected());
    uid_t owner = 12345;
    ASSERT_TRUE(platform_tcpSocketOwner(asAddress(client.own()), asAddress(listener.address()), &owner));
    EXPECT_EQ(owner, row.asNobody ? kNobody : geteuid());
}

INSTANTIATE_TEST_SUITE_P(Clients, SocketOwner,
                         ::testing::Values(OwnerCase{"ipv4_own_user", AF_INET, false},
                                           OwnerCase{"ipv4_nobody", AF_INET, true},
                                           OwnerCase{"ipv6_own_user", AF_INET6, false},
                                           OwnerCase{"ipv6_nobody", AF_INET6, true}),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.label; });

TEST(SocketOwnerUnknown, NoAnswerWithoutSuchASocketOrWithMixedFamilies) {
    const Listener ipv4(AF_INET);
    const Listener ipv6(AF_INET6);
    const Client client(ipv4, AF_INET, false);
    ASSERT_TRUE(client.connected());
    // The listener's own end names no connection, though the kernel's
    // lookup falls back to the listener itself.
    uid_t owner = 12345;
    EXPECT_FALSE(platform_tcpSocketOwner(asAddress(ipv4.address()), asAddress(ipv4.address()), &owner));
    EXPECT_FALSE(platform_tcpSocketOwner(asAddress(client.own()), asAddress(ipv6.address()), &owner));
    EXPECT_FALSE(platform_tcpSocketOwner(asAddress(client.own()), nullptr, &owner));
    EXPECT_FALSE(platform_tcpSocketOwner(asAddress(client.own()), asAddress(ipv4.address()), nullptr));
    EXPECT_EQ(owner, 12345u);
}

// ---- The shared netlink socket ---------------------------------------------

// This process's socket-diagnostics netlink sockets: the one the
// questions share, once one has been asked.
std::vector<int> diagSockets() {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int domain = 0;
        int protocol = 0;
        socklen_t length = sizeof domain;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_NETLINK) continue;
        length = sizeof protocol;
        if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == NETLINK_SOCK_DIAG)
            found.push_back(fd);
    }
    return found;
}

// The shared socket, after a first question has opened it.
int sharedDiagSocket(const Client& client, const Listener& listener) {
    uid_t owner = 0;
    EXPECT_TRUE(platform_tcpSocketOwner(asAddress(client.own()), asAddress(listener.address()), &owner));
    const std::vector<int> sockets = diagSockets();
    EXPECT_EQ(sockets.size(), 1u);
    return sockets.empty() ? -1 : sockets.front();
}

class SharedDiagSocket : public ::testing::Test {
protected:
    SharedDiagSocket() : client_(listener_, AF_INET, false) {}
    void SetUp() override {
        ASSERT_TRUE(client_.connected());
        shared_ = sharedDiagSocket(client_, listener_);
        ASSERT_GE(shared_, 0);
    }
    // The answer for the client is still its owner, asked on one socket.
    void expectTheOwnerIsAnswered() {
        uid_t owner = 12345;
        EXPECT_TRUE(
            platform_tcpSocketOwner(asAddress(client_.own()), asAddress(listener_.address()), &owner));
        EXPECT_EQ(owner, geteuid());
        EXPECT_EQ(diagSockets().size(), 1u);
    }

    const Listener listener_{AF_INET};
    const Client client_;
    int shared_ = -1;
};

TEST_F(SharedDiagSocket, IsKeptBetweenQuestions) {
    expectTheOwnerIsAnswered();
    EXPECT_EQ(diagSockets().front(), shared_);
}

TEST_F(SharedDiagSocket, ThatFailedIsReplacedAndTheQuestionAskedAgain) {
    // The descriptor now names a file: sending on it fails.
    const int file = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, shared_), shared_);
    close(file);
    expectTheOwnerIsAnswered();
}

TEST_F(SharedDiagSocket, TakesNoAnswerLeftFromAnotherQuestion) {
    // A question about no socket at all, whose error answer is left queued
    // before the next question's own answer.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } stray{};
    stray.header.nlmsg_len = sizeof stray;
    stray.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    stray.header.nlmsg_flags = NLM_F_REQUEST;
    stray.body.sdiag_family = AF_INET;
    stray.body.sdiag_protocol = IPPROTO_TCP;
    stray.body.idiag_states = ~0u;
    stray.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    stray.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    ASSERT_EQ(send(shared_, &stray, sizeof stray, 0), static_cast<ssize_t>(sizeof stray));
    expectTheOwnerIsAnswered();
}

TEST_F(SharedDiagSocket, RefusesWhatAnotherSocketSendsIt) {
    sockaddr_nl shared{};
    socklen_t length = sizeof shared;
    ASSERT_EQ(getsockname(shared_, reinterpret_cast<sockaddr*>(&shared), &length), 0);
    ASSERT_NE(shared.nl_pid, 0u);
    const int other = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    ASSERT_GE(other, 0);
    // Any message: only the kernel may put one into the shared socket.
    nlmsghdr forged{};
    forged.nlmsg_len = sizeof forged;
    forged.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    EXPECT_EQ(sendto(other, &forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&shared), sizeof shared),
              -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(other);
    expectTheOwnerIsAnswered();
}

TEST(SharedDiagSocketAhead, IsOpenOnceMadeReadyAndServesTheFirstQuestion) {
    EXPECT_TRUE(platform_prepareTcpSocketOwner());
    const std::vector<int> ready = diagSockets();
    ASSERT_EQ(ready.size(), 1u);
    const Listener listener(AF_INET);
    const Client client(listener, AF_INET, false);
    ASSERT_TRUE(client.connected());
    uid_t owner = 12345;
    EXPECT_TRUE(platform_tcpSocketOwner(asAddress(client.own()), asAddress(listener.address()), &owner));
    EXPECT_EQ(owner, geteuid());
    EXPECT_EQ(diagSockets(), ready);
}

// Listeners ask from their own threads at once: each gets the answer to
// its own question, never one meant for another.
TEST(SharedDiagSocketThreads, EachOfSeveralThreadsAskingAtOnceGetsItsOwnAnswer) {
    if (geteuid() != 0) GTEST_SKIP() << "a client of another uid needs root to switch to nobody";
    const Listener listener(AF_INET6);
    const Client ownUsers(listener, AF_INET6, false);
    const Client nobodys(listener, AF_INET6, true);
    ASSERT_TRUE(ownUsers.connected());
    ASSERT_TRUE(nobodys.connected());
    std::atomic<int> wrong{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) {
        const sockaddr* peer = asAddress(i % 2 == 0 ? ownUsers.own() : nobodys.own());
        const uid_t expected = i % 2 == 0 ? geteuid() : kNobody;
        askers.emplace_back([&listener, &wrong, peer, expected] {
            for (int question = 0; question < 200; ++question) {
                uid_t owner = 12345;
                const bool answered = platform_tcpSocketOwner(peer, asAddress(listener.address()), &owner);
                if (!answered || owner != expected) ++wrong;
            }
        });
    }
    for (std::thread& asker : askers) asker.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(diagSockets().size(), 1u);
}

}  // namespace

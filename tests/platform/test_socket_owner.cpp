// The owner of a loopback TCP socket, asked of the kernel for real sockets:
// clients of this process's user and clients of another uid (a child
// process that switched to nobody), over IPv4 and IPv6.
#include "platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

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

}  // namespace

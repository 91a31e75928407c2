// Who holds a port, against real sockets of this process and of a second
// user's process.
#include "platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

// A TCP socket on an ephemeral loopback port; listening unless told not to.
class Socket {
public:
    Socket(int family, bool listening) : fd_(socket(family, SOCK_STREAM, 0)) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
            ipv4->sin_family = AF_INET;
            ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *ipv4;
        } else {
            auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
            ipv6->sin6_family = AF_INET6;
            ipv6->sin6_addr = in6addr_loopback;
            length = sizeof *ipv6;
        }
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                 (!listening || listen(fd_, 1) == 0) &&
                 getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool bound() const { return fd_ >= 0 && bound_; }
    uint16_t port() const { return port_; }

private:
    int fd_;
    bool bound_ = false;
    uint16_t port_ = 0;
};

std::string ownCommand() {
    std::ifstream in("/proc/self/comm");
    std::string command;
    std::getline(in, command);
    return command;
}

std::string holderOf(uint16_t port, size_t capacity = 256) {
    std::string buffer(capacity, 'x');
    const bool found = platform_portHolder(port, buffer.data(), capacity);
    const std::string text = buffer.c_str();
    if (!found) {
        EXPECT_EQ(text, "") << "a port without a holder leaves the buffer empty";
    }
    return found ? text : "(none)";
}

const std::string kOwnProcess =
    "process " + std::to_string(getpid()) + " (" + ownCommand() + ") of user " + getpwuid(getuid())->pw_name;

TEST(PortHolder, NamesTheProcessThatListens) {
    struct Case {
        const char* label;
        int family;
    } cases[] = {{"IPv4", AF_INET}, {"IPv6", AF_INET6}};
    for (const auto& c : cases) {
        Socket listener(c.family, true);
        ASSERT_TRUE(listener.bound()) << c.label;
        EXPECT_EQ(holderOf(listener.port()), kOwnProcess) << c.label;
    }
}

TEST(PortHolder, FindsNoneWhereNobodyListens) {
    Socket boundOnly(AF_INET, false);
    ASSERT_TRUE(boundOnly.bound());
    EXPECT_EQ(holderOf(boundOnly.port()), "(none)") << "bound, not listening";

    Socket closed(AF_INET6, true);
    ASSERT_TRUE(closed.bound());
    const uint16_t port = closed.port();
    closed.close();
    EXPECT_EQ(holderOf(port), "(none)") << "closed again";
}

TEST(PortHolder, RefusesABufferTooSmall) {
    Socket listener(AF_INET, true);
    ASSERT_TRUE(listener.bound());
    EXPECT_EQ(holderOf(listener.port(), kOwnProcess.size() + 1), kOwnProcess) << "just enough room";
    EXPECT_EQ(holderOf(listener.port(), kOwnProcess.size()), "(none)") << "one byte short";
    EXPECT_FALSE(platform_portHolder(listener.port(), nullptr, 64));
}

// Another user may not look into this process: the line names the user only.
TEST(PortHolder, NamesOnlyTheUserOfAProcessItMayNotLookInto) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to become a second user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Socket listener(AF_INET, true);
    ASSERT_TRUE(listener.bound());
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        // The copy of the socket this child inherited would make it a holder.
        const uint16_t port = listener.port();
        listener.close();
        char text[256] = "(none)";
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
        platform_portHolder(port, text, sizeof text);
        const ssize_t written = write(answer[1], text, strlen(text));
        _exit(written > 0 ? 0 : 3);
    }
    ::close(answer[1]);
    std::string seen;
    char chunk[256];
    for (ssize_t n; (n = read(answer[0], chunk, sizeof chunk)) > 0;)
        seen.append(chunk, static_cast<size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(seen, std::string("a process of user ") + getpwuid(getuid())->pw_name);
}

}  // namespace

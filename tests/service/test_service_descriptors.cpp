// The running service's descriptors: the limit it raises at start, idle
// connections beyond the select() bound of 1024, and a flood above its
// connection cap that is turned away without burying the console.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "service_process.h"

using namespace korvidane_service_test;

namespace {

// What the service keeps back from its listeners' connections.
constexpr size_t kReserve = 128;

// Sets this process's descriptor limit (a started service inherits it)
// and puts the old one back at the end.
class DescriptorLimit {
public:
    DescriptorLimit(rlim_t soft, rlim_t hard) {
        getrlimit(RLIMIT_NOFILE, &old_);
        const rlimit wanted{soft, hard};
        set_ = setrlimit(RLIMIT_NOFILE, &wanted) == 0;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool set() const { return set_; }
    rlim_t hard() const { return old_.rlim_max; }

private:
    rlimit old_{};
    bool set_ = false;
};

// TCP connections to 127.0.0.1:54417 that never say a word.
class SilentConnections {
public:
    explicit SilentConnections(int count) {
        sockaddr_in service{};
        service.sin_family = AF_INET;
        service.sin_port = htons(54417);
        service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            sockets_.push_back(fd);
            if (connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) != 0) break;
        }
    }
    ~SilentConnections() {
        for (int fd : sockets_) close(fd);
    }
    SilentConnections(const SilentConnections&) = delete;
    SilentConnections& operator=(const SilentConnections&) = delete;
    size_t size() const { return sockets_.size(); }

private:
    std::vector<int> sockets_;
};

// The "Max open files" soft and hard figures of a running process.
std::string openFilesLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.rfind("Max open files", 0) == 0) return line;
    return "";
}

size_t openDescriptors(pid_t pid) {
    const fs::directory_iterator descriptors("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<size_t>(std::distance(begin(descriptors), end(descriptors)));
}

// The service's descriptor count once it has stopped changing: the
// listener has then taken what it will take of a flood.
size_t settledDescriptors(pid_t pid) {
    size_t last = openDescriptors(pid);
    for (int unchanged = 0, attempt = 0; unchanged < 20 && attempt < 2000; ++attempt) {
        usleep(20000);
        const size_t now = openDescriptors(pid);
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
    }
    return last;
}

bool echoIsAnswered(const ServiceProcess& service, const std::string& url = "https://localhost:54417/") {
    Request request;
    request.url = url;
    request.body = parameterBody(kEcho);
    const Reply reply = send(request, service.certificate());
    return reply.answered() && reply.status == 200;
}

size_t linesContaining(const std::vector<std::string>& lines, const std::string& piece) {
    size_t count = 0;
    for (const std::string& line : lines) count += line.find(piece) != std::string::npos;
    return count;
}

TEST(ServiceDescriptors, TheSoftLimitIsRaisedToTheHardOneAtStart) {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    DescriptorLimit started(512, now.rlim_max);
    ASSERT_TRUE(started.set());
    ServiceProcess service;
    const std::string hard = std::to_string(now.rlim_max);
    EXPECT_TRUE(service.printed(normalLine("Open file limit: ", hard)));
    const std::string limits = openFilesLimits(service.pid());
    EXPECT_NE(limits.find(hard + "                " + hard), std::string::npos) << limits;
}

TEST(ServiceDescriptors, IdleConnectionsPastTheSelectBoundLeaveTheListenerServing) {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_max < 8192) GTEST_SKIP() << "needs a hard descriptor limit of 8192, not " << now.rlim_max;
    DescriptorLimit raised(now.rlim_max, now.rlim_max);
    ServiceProcess service;
    // Every descriptor the service takes for these is above 1024.
    const SilentConnections silent(1100);
    ASSERT_EQ(silent.size(), 1100u);
    EXPECT_TRUE(echoIsAnswered(service));
    EXPECT_EQ(linesContaining(service.lines(), "FD_SETSIZE"), 0u);
}

TEST(ServiceDescriptors, AFloodAboveTheCapLeavesDescriptorsForTheOtherListeners) {
    // A limit of 1024, as in a unit without one of its own.
    ServiceProcess service(Beside::CertificateAndAdapters, Console::File, 1024);
    const auto begun = std::chrono::steady_clock::now();
    {
        // More than 1024 descriptors hold: the flooded listener holds its
        // share, the kernel queues the rest.
        const SilentConnections flood(1500);
        ASSERT_EQ(flood.size(), 1500u);
        EXPECT_LT(settledDescriptors(service.pid()), 1024u - kReserve);
        EXPECT_TRUE(echoIsAnswered(service, "https://localhost:54517/"));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const std::vector<std::string> lines = service.lines();
    EXPECT_EQ(linesContaining(lines, "Too many open files"), 0u);
    EXPECT_LE(linesContaining(lines, "connection limit"), static_cast<size_t>(seconds) + 1)
        << "in " << seconds << " s";
    // The flood has gone: the flooded listener takes connections again.
    EXPECT_TRUE(echoIsAnswered(service));
}

}  // namespace

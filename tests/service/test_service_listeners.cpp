// The service process from outside: start-up and shutdown lines, the
// listeners on their ports and the peers they accept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <string>
#include <vector>

#include "service_process.h"

using namespace korvidane_service_test;

namespace {

// The address belongs to the message and only the outcome is the value. The outcome also sets the
// kind of line: a listener that could not start gives a warning, not an error, because the service
// can go on with the others.
std::string launchLine(const std::string& address, bool started) {
    const std::string message = "OSKENAKorvidane at " + address + " launch state: ";
    return started ? normalLine(message, "Success") : warningLine(message, "Fail");
}

// The lines of every orderly end, whatever its cause: the tests for a missing certificate and for
// held ports expect them as well. Each port is named once although it has an IPv4 and an IPv6
// listener, and also when its listeners never started.
const std::vector<std::string> kShutdownLines = {
    normalLine("[KorvidaneFinal] ", "Release adapters success"),
    normalLine("[KorvidaneFinal] ", "Ready to suicide"),
    normalLine("Releasing port: ", "54417"),
    normalLine("Releasing port: ", "54517"),
    normalLine("Releasing port: ", "54617"),
    normalLine("OSKENAKorvidane", " terminated."),
};

TEST(ServiceProcess, StartsSixListenersInOrderAndStopsOnSigterm) {
    ServiceProcess service;
    EXPECT_TRUE(
        inOrder(service.lines(),
                {korvidane_test::consoleLine("OSKENAKorvidane", korvidane_test::Kind::Normal,
                                             "Support port: ", "54417 54517 54617"),
                 normalLine("Korvidane Version: ", "1.3.23.1214"), launchLine("127.0.0.1:54417", true),
                 launchLine("[::1]:54417", true), launchLine("127.0.0.1:54517", true),
                 launchLine("[::1]:54517", true), launchLine("127.0.0.1:54617", true),
                 launchLine("[::1]:54617", true), normalLine("", "HTTPS Mode"),
                 normalLine("OSKENAKorvidane initialization: ", "Success"),
                 korvidane_test::kBold + std::string(79, '=') + korvidane_test::kReset}));
    EXPECT_EQ(service.stop(), 0);
    EXPECT_TRUE(inOrder(service.lines(), kShutdownLines));
    // inOrder lets other lines stand in between and after, so this check is what makes the
    // "terminated" line the very last one.
    EXPECT_EQ(service.lines().back(), kShutdownLines.back());
}

// The banner and the start-up lines that name the folders and the
// certificate; the build's two times only by their form.
TEST(ServiceProcess, NamesItsBuildFoldersAndCertificateAtStartUp) {
    ServiceProcess service;
    // These lines carry the program's name as their prefix, which is passed explicitly here;
    // normalLine, used for the certificate path below, builds its line without being given one.
    const auto early = [](const std::string& message, const std::string& value) {
        return korvidane_test::consoleLine("OSKENAKorvidane", korvidane_test::Kind::Normal, message, value);
    };
    EXPECT_TRUE(inOrder(service.lines(),
                        {early("Execute setting: ", "OSKENA"), early("CopyPath: ", "/tmp/OSKENAKorvidane"),
                         early("Execute path: ", service.folderOfExecutable()),
                         normalLine("Cert filepath: ", service.certificate())}))
        << service.output();
    // Colour codes may stand between the parts of a line, so they are taken out before the
    // patterns below are tried.
    const std::regex colours("\x1b\\[[0-9;]*m");
    // The form of __DATE__ and __TIME__: a day below 10 is padded with a blank, as in "Jan  5
    // 2024", hence the blank in the day's first place.
    const std::regex compileTime(
        R"(\[OSKENAKorvidane\]\[Normal\] Compile time: [A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d)");
    // A date with its offset from UTC, as in "2024-01-05 10:20:30 +0800".
    const std::regex gitTime(
        R"(\[OSKENAKorvidane\]\[Normal\] Git time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})");
    int stamps = 0;
    for (const std::string& line : service.lines()) {
        const std::string plain = std::regex_replace(line, colours, "");
        // Each match adds one. Counting over all lines means that a stamp printed a second time
        // fails the test (3) just as a missing one does (1).
        stamps += std::regex_search(plain, compileTime) + std::regex_search(plain, gitTime);
    }
    EXPECT_EQ(stamps, 2) << service.output();
}

struct StopSignal {
    const char* label;
    int signal;
};

class StopSignals : public ::testing::TestWithParam<StopSignal> {};

// The exit code 0 shows that the signal was handled: its default action would have killed the
// process before any shutdown line was printed.
TEST_P(StopSignals, RunTheNormalShutdown) {
    ServiceProcess service;
    EXPECT_EQ(service.stop(GetParam().signal), 0);
    EXPECT_TRUE(inOrder(service.lines(), kShutdownLines));
}

// Start-up writes what shutdown reads (the console prefix among them): a
// stop signal that comes while it runs takes effect once it has ended.
TEST_P(StopSignals, DuringStartUpEndTheServiceOnceStarted) {
    // Waiting for the first line only lets the signal arrive while the listeners are still being
    // started.
    ServiceProcess service(Beside::CertificateAndAdapters, Console::File, Await::FirstLine);
    EXPECT_EQ(service.stop(GetParam().signal), 0) << service.output();
    // The success line must come before the shutdown lines, which shows that start-up was carried
    // through and not broken off by the signal.
    std::vector<std::string> expected = {normalLine("OSKENAKorvidane initialization: ", "Success")};
    expected.insert(expected.end(), kShutdownLines.begin(), kShutdownLines.end());
    EXPECT_TRUE(inOrder(service.lines(), expected));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals,
                         ::testing::Values(StopSignal{"SIGTERM", SIGTERM}, StopSignal{"SIGINT", SIGINT},
                                           StopSignal{"SIGHUP", SIGHUP}),
                         korvidane_test::labelName);

TEST(ServiceProcess, KeepsServingWhenItsConsoleReaderHasGone) {
    // Without SIGPIPE ignored, the first line printed into the pipe would
    // end the service.
    ServiceProcess service(Beside::CertificateAndAdapters, Console::ClosedPipe);
    Request request;
    request.body = parameterBody(kEcho);
    Reply reply;
    // With the pipe closed there is no start-up line to wait for, so the test asks until it gets
    // an answer, pausing 10 ms after each attempt. Checking running() ends the loop early if the
    // service has died, and the status check below then fails.
    for (int attempt = 0; attempt < 1000 && !reply.answered() && service.running(); ++attempt) {
        reply = send(request, service.certificate());
        usleep(10000);
    }
    EXPECT_EQ(reply.status, 200);
    // A second request shows that the service also outlived the lines it printed for the first
    // one.
    EXPECT_TRUE(send(request, service.certificate()).answered());
    EXPECT_EQ(service.stop(), 0);
}

// Exit code 2 tells this failure from 1, which means that no listener could start. The shutdown
// lines are still expected, as the service cleans up on this path too.
TEST(ServiceProcess, WithoutItsCertificateExitsWithTwo) {
    ServiceProcess service(Beside::Nothing);
    EXPECT_EQ(service.wait(), 2);
    const std::vector<std::string> lines = service.lines();
    EXPECT_TRUE(inOrder(lines, {errorLine("Send message final result: ", "Fail"),
                                errorLine("Exception: ", "getCert: Failed")}));
    EXPECT_TRUE(inOrder(lines, kShutdownLines));
    // Checked apart from the error lines, so that its place relative to them is left open.
    EXPECT_TRUE(
        inOrder(lines, {korvidane_test::consoleLine("OSKENAKorvidane", korvidane_test::Kind::Normal,
                                                    "Execute path: ", service.folderOfExecutable())}));
    // Without a certificate there is nothing to parse, so the line that would report one must not
    // appear.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("KorvidaneParseCert cert: "), std::string::npos);
}

struct Address {
    const char* label;
    std::string url;
};

class EveryListener : public ::testing::TestWithParam<Address> {};

// The same Host header goes to all six addresses, replacing the one curl would derive from the
// URL. Only the listener differs between the cases, and a Host that names another port than the
// one connected to is accepted.
TEST_P(EveryListener, AnswersAPageOnTheLoopback) {
    ServiceProcess service;
    Request request;
    request.url = GetParam().url;
    request.headers.push_back("Host: localhost:54417");
    request.body = parameterBody(kEcho);
    const Reply reply = send(request, service.certificate());
    // Stops here when the transfer failed, since the status and body mean nothing then, and prints
    // curl's own reason.
    ASSERT_TRUE(reply.answered()) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(decodedReply(reply.body).count("result"), 1u) << reply.body;
}

INSTANTIATE_TEST_SUITE_P(Ports, EveryListener,
                         ::testing::Values(Address{"ipv4_54417", "https://127.0.0.1:54417/"},
                                           Address{"ipv6_54417", "https://[::1]:54417/"},
                                           Address{"ipv4_54517", "https://127.0.0.1:54517/"},
                                           Address{"ipv6_54517", "https://[::1]:54517/"},
                                           Address{"ipv4_54617", "https://127.0.0.1:54617/"},
                                           Address{"ipv6_54617", "https://[::1]:54617/"}),
                         korvidane_test::labelName);

TEST(ServiceProcess, RefusesAnIPv4PeerOtherThanLocalhost) {
    ServiceProcess service;
    Request request;
    request.url = "https://127.0.0.1:54417/";
    request.fromAddress = "127.0.0.2";
    request.body = parameterBody(kEcho);
    EXPECT_FALSE(send(request, service.certificate()).answered());
    EXPECT_TRUE(service.printed(warningLine("Illegal connection ip: ", "127.0.0.2")));
}

// A real client of another account reaches the loopback ports as easily
// as the user's own pages; only the service's own user is served.
struct PeerUser {
    const char* label;
    std::string url;
    bool asNobody;
};

class PeerUsers : public ::testing::TestWithParam<PeerUser> {};

TEST_P(PeerUsers, OnlyTheServicesOwnUserIsServed) {
    const PeerUser& row = GetParam();
    // Only the rows that switch to another uid need root; the own-user rows run under any account.
    if (row.asNobody && geteuid() != 0)
        GTEST_SKIP() << "a client of another uid needs root (setpriv to nobody)";
    ServiceProcess service;
    // The prefix changes the user, the group and the supplementary groups before curl starts, so
    // the socket belongs to uid 65534 from its creation.
    const std::string asUser = row.asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::string out;
    // The body is thrown away and the status code written instead, so the output of a served
    // request is just "200". curl writes 000 when no HTTP response came, which is how a refused
    // connection shows.
    runCommand(asUser +
                   "curl -sS -k --max-time 30 -o /dev/null -w '%{http_code}' -H 'Origin: https://localhost'" +
                   " -H 'Host: localhost:54417' --data-binary '" + parameterBody(kEcho) + "' " + row.url,
               out);
    if (row.asNobody) {
        // Searched for and not compared, so that an error message from curl beside the code would
        // not matter.
        EXPECT_NE(out.find("000"), std::string::npos) << out;
        EXPECT_TRUE(service.printed(warningLine("Illegal connection user: ", "65534")));
    } else {
        EXPECT_EQ(out, "200");
        for (const std::string& line : service.lines())
            EXPECT_EQ(line.find("Illegal connection user: "), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, PeerUsers,
                         ::testing::Values(PeerUser{"ipv4_own_user", "https://127.0.0.1:54417/", false},
                                           PeerUser{"ipv4_nobody", "https://127.0.0.1:54417/", true},
                                           PeerUser{"ipv6_own_user", "https://[::1]:54417/", false},
                                           PeerUser{"ipv6_nobody", "https://[::1]:54417/", true}),
                         korvidane_test::labelName);

// Holds 127.0.0.1 and ::1 on a port, as another program would.
class PortHolder {
public:
    // The port counts as held only when both addresses are bound and listening; the first failure
    // skips the rest. The constructor does not report it, so a test must ask held() before it
    // relies on the port.
    explicit PortHolder(uint16_t port) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        ipv6.sin6_addr = in6addr_loopback;
        held_ = hold(AF_INET, reinterpret_cast<sockaddr*>(&ipv4), sizeof ipv4) &&
                hold(AF_INET6, reinterpret_cast<sockaddr*>(&ipv6), sizeof ipv6);
    }
    ~PortHolder() {
        for (int socket : sockets_) close(socket);
    }
    bool held() const { return held_; }

private:
    bool hold(int family, sockaddr* address, socklen_t length) {
        const int s = socket(family, SOCK_STREAM, 0);
        if (s < 0) return false;
        // Stored before anything else can fail, so the destructor closes the socket even when bind
        // or listen does not succeed.
        sockets_.push_back(s);
        const int on = 1;
        // Connections of earlier tests still in TIME_WAIT on the port must
        // not keep the holder from binding it; a listening socket still does.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Keeps the IPv6 socket to IPv6 alone, so it stays apart from the IPv4 one on the same
        // port.
        if (family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        // Listening matters as much as binding: with SO_REUSEADDR set on both sides, Linux lets a
        // second socket bind the same address as long as neither one listens.
        return bind(s, address, length) == 0 && listen(s, 1) == 0;
    }
    std::vector<int> sockets_;
    bool held_ = false;
};

// The holder is created before the service and destroyed after it, so the port stays taken for the
// whole run. The failed pair is reported in its usual place among the six, and start-up still
// counts as a success.
TEST(ServiceProcess, APortHeldByAnotherProgramLeavesTheOtherListenersServing) {
    PortHolder holder(54517);
    ASSERT_TRUE(holder.held());
    ServiceProcess service;
    EXPECT_TRUE(
        inOrder(service.lines(), {launchLine("127.0.0.1:54417", true), launchLine("[::1]:54417", true),
                                  launchLine("127.0.0.1:54517", false), launchLine("[::1]:54517", false),
                                  launchLine("127.0.0.1:54617", true), launchLine("[::1]:54617", true),
                                  normalLine("OSKENAKorvidane initialization: ", "Success")}));
    for (const char* url : {"https://localhost:54417/", "https://localhost:54617/"}) {
        SCOPED_TRACE(url);
        Request request;
        request.url = url;
        request.body = parameterBody(kEcho);
        EXPECT_EQ(send(request, service.certificate()).status, 200);
    }
    EXPECT_EQ(service.stop(), 0);
}

// One working listener would be enough for a successful start, so all three ports are taken in
// both address families. The expected order is six failed launches, the exception, then the normal
// shutdown lines, with exit code 1.
TEST(ServiceProcess, WithEveryPortHeldExitsWithOne) {
    PortHolder first(54417), second(54517), third(54617);
    ASSERT_TRUE(first.held() && second.held() && third.held());
    ServiceProcess service;
    EXPECT_EQ(service.wait(), 1);
    std::vector<std::string> expected;
    for (const char* address : {"127.0.0.1:54417", "[::1]:54417", "127.0.0.1:54517", "[::1]:54517",
                                "127.0.0.1:54617", "[::1]:54617"})
        expected.push_back(launchLine(address, false));
    expected.push_back(errorLine("Exception: ", "OSKENAKorvidane initialization: Failed"));
    expected.insert(expected.end(), kShutdownLines.begin(), kShutdownLines.end());
    EXPECT_TRUE(inOrder(service.lines(), expected));
}

}  // namespace

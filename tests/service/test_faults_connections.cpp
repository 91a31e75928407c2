// Clients that misbehave: bodies broken off, handshakes that stall and a
// hundred connections held idle on one listener, and a flood of requests
// while a main-thread call is kept running inside the adapter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_faults_support.h"

using namespace korvidane_fault_test;

namespace {

// ---- Bodies broken off -------------------------------------------------------

// The part of a body that goes out before the client gives up.
struct PartialBody {
    std::string bytes;
    size_t stopAt = 0;
    size_t sent = 0;
};

size_t sendUntilStop(char* buffer, size_t size, size_t count, void* data) {
    auto* body = static_cast<PartialBody*>(data);
    if (body->sent >= body->stopAt) return CURL_READFUNC_ABORT;
    const size_t n = std::min(size * count, body->stopAt - body->sent);
    std::memcpy(buffer, body->bytes.data() + body->sent, n);
    body->sent += n;
    return n;
}

// Posts the body announced whole, through libcurl, which drops the
// connection once stopAt bytes are out.
CURLcode postBrokenOff(const ServiceProcess& service, PartialBody body) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Origin: https://localhost");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, "https://localhost:54417/");
    curl_easy_setopt(curl, CURLOPT_CAINFO, service.certificate().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.bytes.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, sendUntilStop);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return code;
}

struct BreakOff {
    const char* label;
    size_t bodyLength;
    size_t stopAt;
};

class BrokenOffBody : public ::testing::TestWithParam<BreakOff> {};

TEST_P(BrokenOffBody, IsDroppedWithItsConnectionAndTheServiceServes) {
    ServiceProcess service;
    ASSERT_TRUE(servesADispatchedRequest(service));
    const Descriptors before = descriptorsOf(service);
    PartialBody body;
    body.bytes = parameterBody(std::string(GetParam().bodyLength, 'a'));
    body.stopAt = GetParam().stopAt;
    EXPECT_EQ(postBrokenOff(service, body), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(servesADispatchedRequest(service));
    EXPECT_TRUE(eventually([&] { return backTo(service, before); }));
    EXPECT_EQ(service.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(BrokenOff, BrokenOffBody,
                         ::testing::Values(BreakOff{"after_a_few_bytes", 100, 12},
                                           BreakOff{"halfway_through_four_mebibytes", 4 << 20, 2 << 20}),
                         korvidane_test::labelName);

// ---- Held connections --------------------------------------------------------

int connectTo54417() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(54417);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Whether the peer closes every one of the connections: whatever it still
// sends (a TLS alert) is read away, up to the end of each stream.
bool allClosedByPeer(std::vector<int> open) {
    return eventually([&open] {
        for (size_t i = 0; i < open.size();) {
            pollfd ready{open[i], POLLIN, 0};
            char bytes[512];
            const ssize_t n = poll(&ready, 1, 0) > 0 ? recv(open[i], bytes, sizeof bytes, 0) : 1;
            const bool closed = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
            if (closed)
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
        return open.empty();
    });
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// A connection whose TLS handshake libcurl completed, then left idle.
class IdleTlsConnection {
public:
    explicit IdleTlsConnection(const std::string& certificate) : curl_(curl_easy_init()) {
        curl_easy_setopt(curl_.get(), CURLOPT_URL, "https://127.0.0.1:54417/");
        curl_easy_setopt(curl_.get(), CURLOPT_CAINFO, certificate.c_str());
        curl_easy_setopt(curl_.get(), CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl_.get(), CURLOPT_CONNECT_ONLY, 1L);
        if (curl_easy_perform(curl_.get()) == CURLE_OK)
            curl_easy_getinfo(curl_.get(), CURLINFO_ACTIVESOCKET, &socket_);
    }
    curl_socket_t socket() const { return socket_; }

private:
    std::unique_ptr<CURL, CurlCleanup> curl_;
    curl_socket_t socket_ = CURL_SOCKET_BAD;
};

// The first bytes of a TLS record that announces a ClientHello, and no more.
const char kHandshakeStart[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01};

// A hundred connections on one listener, in three kinds: silent after the
// connect, stalled inside the handshake, idle after the handshake. The
// listener serves others meanwhile and closes each after the idle time-out.
TEST(HeldConnections, AHundredOnOneListenerAreServedAroundAndClosedAfterTheTimeout) {
    ServiceProcess service;
    ASSERT_TRUE(servesADispatchedRequest(service));
    const Descriptors before = descriptorsOf(service);

    std::vector<int> raw;
    std::vector<std::unique_ptr<IdleTlsConnection>> idle;
    for (int i = 0; i < 100; ++i) {
        if (i % 3 == 2) {
            idle.push_back(std::make_unique<IdleTlsConnection>(service.certificate()));
            ASSERT_NE(idle.back()->socket(), CURL_SOCKET_BAD);
            continue;
        }
        raw.push_back(connectTo54417());
        ASSERT_GE(raw.back(), 0);
        if (i % 3 == 1) {
            ASSERT_EQ(send(raw.back(), kHandshakeStart, sizeof kHandshakeStart, 0), 6);
        }
    }
    EXPECT_TRUE(eventually([&] { return descriptorsOf(service).connections >= 100; }));
    EXPECT_TRUE(servesADispatchedRequest(service));
    EXPECT_TRUE(servesADispatchedRequest(service, "54617"));

    std::vector<int> held = raw;
    for (const auto& connection : idle) held.push_back(connection->socket());
    EXPECT_TRUE(allClosedByPeer(held));
    EXPECT_TRUE(eventually([&] { return backTo(service, before); }));
    EXPECT_TRUE(servesADispatchedRequest(service));
    for (int s : raw) close(s);
    EXPECT_EQ(service.stop(), 0);
}

// A TLS client that sends its ClientHello and then nothing more: the
// service has sent its whole first flight and waits for the client's.
class StalledAfterClientHello {
public:
    StalledAfterClientHello() : socket_(connectTo54417()) {
        if (socket_ < 0 || fcntl(socket_, F_SETFL, O_NONBLOCK) != 0) return;
        gnutls_certificate_allocate_credentials(&credentials_);
        gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
        gnutls_set_default_priority(session_);
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
        gnutls_transport_set_int(session_, socket_);
        // The client never reads, so its first flight is all it ever
        // sends, however soon the listener answers.
        gnutls_transport_set_pull_function(session_, neverReady);
        if (gnutls_handshake(session_) != GNUTLS_E_AGAIN) return;
        pollfd answer{socket_, POLLIN, 0};
        answered_ = poll(&answer, 1, 10000) == 1;
    }
    ~StalledAfterClientHello() {
        if (session_ != nullptr) gnutls_deinit(session_);
        if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
        if (socket_ >= 0) close(socket_);
    }
    StalledAfterClientHello(const StalledAfterClientHello&) = delete;
    StalledAfterClientHello& operator=(const StalledAfterClientHello&) = delete;
    bool answered() const { return answered_; }

private:
    static ssize_t neverReady(gnutls_transport_ptr_t, void*, size_t) {
        errno = EAGAIN;
        return -1;
    }

    int socket_;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
    bool answered_ = false;
};

// User and system time of a process so far (/proc/<pid>/stat).
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) fields >> field;
    long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A listener waits for the silent client, whose handshake it cannot go on
// with, instead of trying it again and again: over two seconds it spends
// a small part of a core, where retrying would spend all of it.
TEST(HeldConnections, AHandshakeStalledAfterTheClientHelloLeavesTheListenerIdle) {
    ServiceProcess service;
    ASSERT_TRUE(servesADispatchedRequest(service));
    const StalledAfterClientHello stalled;
    ASSERT_TRUE(stalled.answered());
    const double before = cpuSeconds(service.pid());
    sleep(2);
    EXPECT_LT(cpuSeconds(service.pid()) - before, 0.5);
    EXPECT_TRUE(servesADispatchedRequest(service));
    EXPECT_EQ(service.stop(), 0);
}

// ---- A flood while a main-thread call runs ----------------------------------

const char* const kPorts[] = {"54417", "54517", "54617"};

std::string channel(size_t i) { return ",\"channel\":\"flood" + std::to_string(i) + "\""; }
std::string valueOf(size_t i) { return "v" + std::to_string(i); }

// A page's request in the flood, and the reply it must get.
struct FloodRequest {
    std::string json;
    std::string port;
    std::map<std::string, std::string> reply;
};

// Echoes on the session, value writes (as many as the store holds) and
// calls on a session that does not exist, spread over the three ports.
std::vector<FloodRequest> floodOn(const std::string& session) {
    const std::map<std::string, std::string> echo = {
        {"LibVersion", "1.0.0.0"}, {"ServerVersion", "1.3.23.1214"}, {"result", "0"}};
    std::vector<FloodRequest> flood;
    for (int i = 0; i < 48; ++i) {
        const std::string port = kPorts[i / 3 % 3];
        if (i % 3 == 0) {
            flood.push_back({onSession(session, "KorvidaneEcho"), port, echo});
        } else if (i % 3 == 1) {
            flood.push_back({onSession(session, "setKorvidaneValue",
                                       channel(i) + ",\"value\":\"" + valueOf(i) +
                                           "\",\"domain_list\":\"localhost\",\"timeout\":\"600\""),
                             port,
                             {{"result", "0"}}});
        } else {
            flood.push_back({onSession("ABCDEFGH_SID", "KorvidaneEcho"), port, {{"result", "61001"}}});
        }
    }
    return flood;
}

class MainThreadCall : public ::testing::Test {
protected:
    ~MainThreadCall() override { gate.open(); }

    FreshCopyFolder fresh;
    AdapterGate gate;
    ServiceProcess service;
};

// Direct requests wait for the dispatcher while the main thread runs the
// call, and are all answered, each with its own reply, once it ends; a
// pre-flight needs no dispatcher and is answered meanwhile.
TEST_F(MainThreadCall, FloodOfRequestsIsAnsweredWholeOnceTheCallEnds) {
    installSignPad(service, "both");
    const std::string session = openSignPadSession(service);
    ASSERT_FALSE(session.empty());
    const Descriptors withSession = descriptorsOf(service);
    const std::string marked = onSession(session, "Count", ",\"KorvidaneMainThread\":true");
    const std::map<std::string, std::string> heartbeat = {{"result", "heartbeat"}};

    EXPECT_EQ(pageReply(service, marked), heartbeat);
    Request preflight;
    preflight.url = "https://localhost:54517/";
    preflight.method = "OPTIONS";
    preflight.headers = {"Origin: " + kPage, "Access-Control-Request-Method: POST",
                         "Access-Control-Request-Private-Network: true"};
    EXPECT_EQ(send(preflight, service.certificate()).status, 204);

    const std::vector<FloodRequest> flood = floodOn(session);
    std::vector<std::future<Reply>> replies;
    for (const FloodRequest& request : flood)
        replies.push_back(
            std::async(std::launch::async, [&] { return pageRequest(service, request.json, request.port); }));
    EXPECT_TRUE(service.printed(normalLine("Main thread mode call start", "")));
    gate.open();
    for (size_t i = 0; i < flood.size(); ++i) {
        SCOPED_TRACE(flood[i].json);
        EXPECT_EQ(decodedReply(replies[i].get().body), flood[i].reply);
    }
    EXPECT_EQ(pageReply(service, marked), (std::map<std::string, std::string>{{"result", "calls=1"}}));

    for (size_t i = 1; i < flood.size(); i += 3)
        EXPECT_EQ(pageReply(service, onSession(session, "getKorvidaneValue", channel(i))).at("result"),
                  valueOf(i));
    EXPECT_TRUE(eventually([&] { return backTo(service, withSession); }));
    EXPECT_TRUE(pageReply(service, onSession(session, "KorvidaneClose")).empty());
    EXPECT_TRUE(workingCopies().empty());
    EXPECT_EQ(service.stop(), 0);
}

// A stop asked for while the call runs waits for the adapter to return (the
// sessions are released under the dispatcher's lock), then runs the whole
// shutdown: every working copy deleted, exit code 0.
TEST_F(MainThreadCall, SigtermDuringTheCallStopsCleanlyOnceTheCallReturns) {
    installSignPad(service, "both");
    const std::string session = openSignPadSession(service);
    ASSERT_FALSE(session.empty());
    auto waiting = std::async(std::launch::async, [&] {
        return pageRequest(service, onSession(session, "Count", ",\"KorvidaneMainThread\":true"));
    });
    ASSERT_TRUE(service.printed(normalLine("Main thread mode call start", "")));
    ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(service.running());
    EXPECT_EQ(workingCopies().size(), 1u);
    gate.open();
    EXPECT_EQ(service.wait(), 0);
    waiting.wait();
    const std::vector<std::string> lines = service.lines();
    EXPECT_TRUE(inOrder(lines, {normalLine("Main thread mode call finish", "")}));
    EXPECT_TRUE(inOrder(
        lines, {normalLine("Release Session id: ", session), normalLine("Delete adapter state: ", "Success"),
                normalLine("OSKENAKorvidane", " terminated.")}));
    EXPECT_TRUE(workingCopies().empty());
}

}  // namespace

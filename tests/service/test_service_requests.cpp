// What a page can observe of the request front end before its call is
// dispatched: pre-flights, methods, the Host check, the Parameter field, the
// origin and its fallback, reply headers, body limits and idle connections.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "service_process.h"

using namespace korvidane_service_test;

namespace {

// Carries a port on purpose: the fallback rows use it as the Referer and expect it back whole as
// the new origin, so a rule that kept the scheme and name but lost ":8443" would fail them.
const std::string kPage = "https://localhost:8443";

// The reply of the empty map, as every refused or unreadable request gets it.
const std::string kEmptyReply = "{}";

// Tests for the presence of a result member and not for its value, so the empty map fails here.
// Tests that expect a particular refusal code compare the whole decoded map with that code
// instead.
bool dispatched(const Reply& reply) {
    return reply.status == 200 && decodedReply(reply.body).count("result") == 1;
}

// ---- Pre-flight and methods ------------------------------------------------

struct Preflight {
    const char* label;
    std::vector<std::string> headers;
    bool answered;
};

class Preflights : public ::testing::TestWithParam<Preflight> {};

// Each refused row differs from the answered one in a single header: the private network header
// missing or "false", or the requested method GET or "post". The values are thus shown to matter
// one at a time, and the method name to be compared with its case.
TEST_P(Preflights, AreAnsweredOnlyForPostsFromThePrivateNetwork) {
    ServiceProcess service;
    Request request;
    request.method = "OPTIONS";
    request.headers = GetParam().headers;
    const Reply reply = send(request, service.certificate());
    // A refused pre-flight is closed without a single reply byte, which libcurl reports as
    // CURLE_GOT_NOTHING. There are then no headers to look at, so this branch has to return before
    // the at() calls below, which would throw.
    if (!GetParam().answered) {
        EXPECT_EQ(reply.code, CURLE_GOT_NOTHING);
        EXPECT_TRUE(service.printed(errorLine("Request method error: ", "OPTIONS")));
        return;
    }
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.headers.at("access-control-allow-origin"), "https://bank.example");
    EXPECT_EQ(reply.headers.at("access-control-allow-methods"), "POST");
    EXPECT_EQ(reply.headers.at("access-control-allow-private-network"), "true");
    EXPECT_EQ(reply.headers.at("access-control-max-age"), "30");
    // Replies to posts do carry this header, as KeepAliveHeader expects; the pre-flight reply has
    // its own set of headers without it.
    EXPECT_EQ(reply.headers.count("x-xss-protection"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Preflights,
    ::testing::Values(Preflight{"post_from_the_private_network",
                                {"Origin: https://bank.example", "Access-Control-Request-Method: POST",
                                 "Access-Control-Request-Private-Network: true"},
                                true},
                      Preflight{"without_the_private_network_header",
                                {"Origin: https://bank.example", "Access-Control-Request-Method: POST"},
                                false},
                      Preflight{"private_network_false",
                                {"Origin: https://bank.example", "Access-Control-Request-Method: POST",
                                 "Access-Control-Request-Private-Network: false"},
                                false},
                      Preflight{"for_a_get",
                                {"Origin: https://bank.example", "Access-Control-Request-Method: GET",
                                 "Access-Control-Request-Private-Network: true"},
                                false},
                      Preflight{"method_in_lower_case",
                                {"Origin: https://bank.example", "Access-Control-Request-Method: post",
                                 "Access-Control-Request-Private-Network: true"},
                                false}),
    korvidane_test::labelName);

// The label is the method.
struct Method {
    const char* label;
};

class OtherMethods : public ::testing::TestWithParam<Method> {};

TEST_P(OtherMethods, AreClosedWithoutAReply) {
    ServiceProcess service;
    Request request;
    request.method = GetParam().label;
    const Reply reply = send(request, service.certificate());
    EXPECT_EQ(reply.code, CURLE_GOT_NOTHING);
    EXPECT_TRUE(service.printed(errorLine("Request method error: ", GetParam().label)));
    // The method error must cost only its own connection: an ordinary echo to the same process
    // still has to be dispatched afterwards.
    Request next;
    next.body = parameterBody(kEcho);
    EXPECT_TRUE(dispatched(send(next, service.certificate())));
}

INSTANTIATE_TEST_SUITE_P(Methods, OtherMethods,
                         ::testing::Values(Method{"GET"}, Method{"PUT"}, Method{"DELETE"}),
                         korvidane_test::labelName);

// ---- Host ------------------------------------------------------------------

struct HostCase {
    // The url decides where the client connects, the host what it claims in the header. Keeping
    // them apart lets the row without a port still reach 54417 while it sends a bare "localhost".
    const char* label;
    std::string url;
    std::string host;
    bool passes;
};

class HostCheck : public ::testing::TestWithParam<HostCase> {};

// It is the text of the header that counts, not the address the client came from: "[::1]:54417" is
// refused although it arrives over loopback. "localhost.bank.example:54417" shows that starting
// with "localhost" is not enough, and "localhost" alone that the port is required.
TEST_P(HostCheck, AdmitsOnlyLocalhostAndItsAddressWithAPort) {
    ServiceProcess service;
    Request request;
    request.url = GetParam().url;
    // A Host header given to libcurl replaces the one it would derive from the URL.
    request.headers.push_back("Host: " + GetParam().host);
    request.body = parameterBody(kEcho);
    const Reply reply = send(request, service.certificate());
    // A refused Host is still an HTTP success; the refusal shows only in the result member, so the
    // status alone cannot tell the two outcomes apart.
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(service.printed(normalLine("Host: ", GetParam().host)));
    if (GetParam().passes) {
        EXPECT_TRUE(dispatched(reply)) << reply.body;
        return;
    }
    EXPECT_EQ(decodedReply(reply.body), (std::map<std::string, std::string>{{"result", "61904"}}));
    EXPECT_TRUE(service.printed(warningLine("", "This connection is NOT from localhost")));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostCheck,
    ::testing::Values(
        HostCase{"localhost_with_port", "https://localhost:54417/", "localhost:54417", true},
        HostCase{"loopback_address_with_port", "https://127.0.0.1:54417/", "127.0.0.1:54417", true},
        HostCase{"ipv6_loopback", "https://[::1]:54417/", "[::1]:54417", false},
        HostCase{"localhost_without_port", "https://localhost:54417/", "localhost", false},
        HostCase{"another_name", "https://localhost:54417/", "localhost.bank.example:54417", false}),
    korvidane_test::labelName);

// The request is written by hand and sent through a raw TLS client, because libcurl adds a Host
// header of its own. The missing header must be refused like a wrong one and is printed as
// "(null)".
TEST(HostCheck, RefusesARequestWithoutHost) {
    // Only HTTP/1.0 may leave the header out.
    ServiceProcess service;
    const std::string body = parameterBody(kEcho);
    const std::string request =
        "POST / HTTP/1.0\r\nOrigin: https://localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string out;
    runTlsClient(service.certificate(), "", request, out);
    // The output is searched as raw text, so the value appears in its encoded form: "NjE5MDQ=" is
    // the Base64 of 61904, the code the wrong Host rows get after decoding.
    EXPECT_NE(out.find("{\"result\": \"NjE5MDQ=\"}"), std::string::npos) << out;
    EXPECT_TRUE(service.printed(normalLine("Host: ", "(null)")));
}

// ---- The Parameter field ---------------------------------------------------

struct Body {
    const char* label;
    std::string body;
    // Console lines that must appear as well; with an empty list only the reply is checked.
    std::vector<std::string> lines;
};

class UnusableParameter : public ::testing::TestWithParam<Body> {};

// The rows fail at successive stages: no usable field, a value that is not Base64 ("%21%21%21%21"
// is "!!!!" once unescaped), and Base64 whose text is not a complete JSON object. The lower-case
// row takes a good echo body and swaps its first 10 characters, the length of "Parameter=", so
// only the case of the field name can be the cause.
TEST_P(UnusableParameter, GetsTheEmptyReply) {
    ServiceProcess service;
    Request request;
    request.body = GetParam().body;
    const Reply reply = send(request, service.certificate());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kEmptyReply);
    for (const std::string& line : GetParam().lines) EXPECT_TRUE(service.printed(line)) << line;
}

// Expected when the value decodes but its text cannot be parsed. The lines are compared as they
// are printed, so the number must agree to the digit.
const std::vector<std::string> kParseFailLines = {
    errorLine("Memory allocate fail at file: ", "Korvidane"),
    errorLine("Memory allocate fail at line: ", "341"),
};

INSTANTIATE_TEST_SUITE_P(
    Bodies, UnusableParameter,
    ::testing::Values(Body{"empty_parameter", "Parameter=", {}}, Body{"no_parameter_field", "Other=abc", {}},
                      Body{"field_in_lower_case", "parameter=" + parameterBody(kEcho).substr(10), {}},
                      Body{"not_base64", "Parameter=%21%21%21%21", {}},
                      Body{"base64_of_one_word", parameterBody("word"), kParseFailLines},
                      Body{"base64_of_a_cut_object", parameterBody("{\"FunctionName\":\"KorvidaneEcho"),
                           kParseFailLines}),
    korvidane_test::labelName);

// Requests one after the other on one listener, whose thread serves them
// all: whatever an earlier request left in its reply, a later one's reply
// holds its own members only.
struct FollowingRequest {
    const char* label;
    std::string body;
    std::string host;   // empty: the one libcurl sends
    std::string reply;  // the exact body; empty for a dispatched reply
};

// Echoes alternate with requests that are answered without a dispatch, so each short reply comes
// right after a full one. A member left over from the echo would show at once, because the short
// replies are compared as exact text, down to the blank after the colon.
TEST(FollowingRequests, HaveRepliesOfTheirOwnMembersOnly) {
    const std::string refusedHost = "{\"result\": \"NjE5MDQ=\"}";
    const FollowingRequest sequence[] = {
        {"an echo", parameterBody(kEcho), "", ""},
        {"an empty Parameter after it", "Parameter=", "", kEmptyReply},
        {"another echo", parameterBody(kEcho), "", ""},
        {"a refused Host after it", parameterBody(kEcho), "Host: example.com:54417", refusedHost},
        {"an echo after the refusal", parameterBody(kEcho), "", ""},
        {"no Parameter field after it", "Other=abc", "", kEmptyReply},
    };
    ServiceProcess service;
    for (const FollowingRequest& row : sequence) {
        SCOPED_TRACE(row.label);
        Request request;
        request.url = "https://127.0.0.1:54417/";
        if (!row.host.empty()) request.headers.push_back(row.host);
        request.body = row.body;
        const Reply reply = send(request, service.certificate());
        ASSERT_EQ(reply.status, 200);
        if (row.reply.empty())
            EXPECT_TRUE(dispatched(reply)) << reply.body;
        else
            EXPECT_EQ(reply.body, row.reply);
    }
}

// The 15000 padding bytes alone become 20000 characters of Base64, so the field is far larger than
// a short echo. A lost or reordered piece would break the JSON, and the echo would not be
// dispatched.
TEST(ParameterField, ArrivesWholeFromManyPiecesAndSeveralFields) {
    ServiceProcess service;
    const std::string json =
        "{\"FunctionName\":\"KorvidaneEcho\",\"PathID\":\"5C1A0152E47E64CAFC85563013A88D0A\",\"Padding\":\"" +
        std::string(15000, 'x') + "\"}";
    const std::string body = parameterBody(json);
    ASSERT_GT(body.size(), 20000u);
    // The second form spreads the value over two Parameter fields with another field between them.
    // The service has to join both in order and leave "Other" out; taking just the first or the
    // last would give half a value. The cut at 9000 lies within the padding, whose Base64 repeats
    // "eHh4", so it cannot fall inside a percent escape.
    for (const std::string& split :
         {body, body.substr(0, 9000) + "&Other=1&Parameter=" + body.substr(9000)}) {
        Request request;
        request.body = split;
        EXPECT_TRUE(dispatched(send(request, service.certificate())));
    }
}

TEST(ParameterField, OverEightMebibytesClosesTheConnection) {
    ServiceProcess service;
    Request request;
    request.body = "Parameter=" + std::string(8 * 1024 * 1024 + 1, 'A');
    const Reply reply = send(request, service.certificate());
    // Asks only that no reply came, not for one libcurl code: a connection closed during an upload
    // can surface as a send error, a receive error or an empty reply, depending on timing.
    EXPECT_FALSE(reply.answered());
    // The line gives the size received so far: past the limit, by at most
    // what one read of the body brings.
    const std::string head = "][Error] Request too large: " + korvidane_test::kReset + korvidane_test::kRed;
    // Stays 0 when no such line was printed, which then fails the lower bound below.
    long long size = 0;
    for (const std::string& line : service.lines())
        if (line.find(head) != std::string::npos)
            size = std::atoll(line.c_str() + line.find(head) + head.size());
    EXPECT_GT(size, 8 * 1024 * 1024);
    EXPECT_LT(size, 8 * 1024 * 1024 + 1024 * 1024);
    Request next;
    next.body = parameterBody(kEcho);
    EXPECT_TRUE(dispatched(send(next, service.certificate())));
}

// ---- Origin ----------------------------------------------------------------

struct OriginCase {
    const char* label;
    // Replaces the default headers of the request rather than adding to them; otherwise the
    // default Origin would be sent along with the row's own. "Origin;" is libcurl's notation for a
    // header with an empty value, whereas "Origin:" would leave the header out.
    std::vector<std::string> headers;
    // Empty: the request is refused with 61012.
    std::string allowOrigin;
    std::vector<std::string> lines;
};

class OriginFallback : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginFallback, TakesTheRefererWhenTheOriginIsEmptyOrNull) {
    ServiceProcess service;
    Request request;
    request.headers = GetParam().headers;
    request.body = parameterBody(kEcho);
    const Reply reply = send(request, service.certificate());
    ASSERT_EQ(reply.status, 200);
    for (const std::string& line : GetParam().lines) EXPECT_TRUE(service.printed(line)) << line;
    if (GetParam().allowOrigin.empty()) {
        EXPECT_EQ(decodedReply(reply.body), (std::map<std::string, std::string>{{"result", "61012"}}));
        return;
    }
    EXPECT_TRUE(dispatched(reply));
    // The header names the origin taken from the referer, not the empty or "null" one that was
    // received.
    EXPECT_EQ(reply.headers.at("access-control-allow-origin"), GetParam().allowOrigin);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, OriginFallback,
    ::testing::Values(OriginCase{"null_origin_with_a_referer",
                                 {"Origin: null", "Referer: " + kPage + "/a/b"},
                                 kPage,
                                 {warningLine("Empty origin: ", "null"),
                                  warningLine("Extract origin from referer: ", "Start"),
                                  normalLine("UrlList[0]: ", "https:"), normalLine("UrlList[1]: ", ""),
                                  normalLine("UrlList[2]: ", "localhost:8443"),
                                  normalLine("UrlList[3]: ", "a"), normalLine("UrlList[4]: ", "b"),
                                  normalLine("New Origin: ", kPage)}},
                      OriginCase{"empty_origin_with_a_bare_referer",
                                 {"Origin;", "Referer: " + kPage},
                                 kPage,
                                 {warningLine("Empty origin: ", ""), normalLine("New Origin: ", kPage)}},
                      OriginCase{"empty_origin_without_referer",
                                 {"Origin;"},
                                 "",
                                 {warningLine("Empty Referer: ", ""),
                                  warningLine("Extract origin from referer: ", "Fail")}},
                      OriginCase{"null_origin_with_a_null_referer",
                                 {"Origin: null", "Referer: null"},
                                 "",
                                 {warningLine("Empty Referer: ", "null"),
                                  warningLine("Extract origin from referer: ", "Fail")}},
                      OriginCase{"null_origin_with_a_referer_of_one_piece",
                                 {"Origin: null", "Referer: abc"},
                                 "",
                                 {normalLine("UrlList[0]: ", "abc"), warningLine("", "UrlList error: "),
                                  warningLine("Extract origin from referer: ", "Fail")}}),
    korvidane_test::labelName);

TEST(OriginHeader, AbsentKeepsTheTextNullAndAllowsNoOrigin) {
    ServiceProcess service;
    Request request;
    // The empty list removes the default Origin as well, so the header is truly absent. That
    // differs from the rows above, where a header arrives with an empty value or with the word
    // null.
    request.headers = {};
    request.body = parameterBody(kEcho);
    const Reply reply = send(request, service.certificate());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.count("access-control-allow-origin"), 0u);
    EXPECT_TRUE(service.printed(normalLine("Origin: ", "(null)")));
}

// ---- Reply headers -----------------------------------------------------------

struct ConnectionHeader {
    const char* label;
    // Empty means that no Connection header is added to the request.
    std::string header;
    bool keepAlive;
};

class KeepAliveHeader : public ::testing::TestWithParam<ConnectionHeader> {};

// The keep-alive header is sent only when the request asks for it by name, in either case.
// HTTP/1.1 keeps connections open by default, yet a request that says nothing gets no such header.
// The other reply headers must be the same in all rows.
TEST_P(KeepAliveHeader, FollowsTheRequestsConnectionHeader) {
    ServiceProcess service;
    Request request;
    if (!GetParam().header.empty()) request.headers.push_back("Connection: " + GetParam().header);
    request.body = parameterBody(kEcho);
    const Reply reply = send(request, service.certificate());
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.at("x-xss-protection"), "1; mode=block");
    // The origin that a request carries by default, returned unchanged.
    EXPECT_EQ(reply.headers.at("access-control-allow-origin"), "https://localhost");
    EXPECT_EQ(reply.headers.count("content-type"), 0u);
    if (GetParam().keepAlive)
        EXPECT_EQ(reply.headers.at("keep-alive"), "timeout=15, max=100");
    else
        EXPECT_EQ(reply.headers.count("keep-alive"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Connections, KeepAliveHeader,
                         ::testing::Values(ConnectionHeader{"keep_alive_mixed_case", "Keep-Alive", true},
                                           ConnectionHeader{"keep_alive_lower_case", "keep-alive", true},
                                           ConnectionHeader{"close", "close", false},
                                           ConnectionHeader{"none", "", false}),
                         korvidane_test::labelName);

// ---- Broken and idle connections ---------------------------------------------

struct RawRequest {
    const char* label;
    std::string bytes;
};

class BrokenRequests : public ::testing::TestWithParam<RawRequest> {};

// Whatever the client got back is left unchecked, since these inputs may end in a reply or a plain
// close. What counts is that the same process still serves a correct request afterwards.
TEST_P(BrokenRequests, LeaveTheServiceServing) {
    ServiceProcess service;
    std::string out;
    runTlsClient(service.certificate(), "", GetParam().bytes, out);
    Request next;
    next.body = parameterBody(kEcho);
    EXPECT_TRUE(dispatched(send(next, service.certificate())));
}

// Stops after a complete header line but without the blank line that ends the headers. Each row
// adds the rest: "truncated_body" announces 1000 bytes and sends 13, while "headers_never_ended"
// goes on with one endless header and never sends the blank line.
const std::string kFormHead =
    "POST / HTTP/1.1\r\nHost: localhost:54417\r\nOrigin: https://localhost\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n";

INSTANTIATE_TEST_SUITE_P(
    Bytes, BrokenRequests,
    ::testing::Values(RawRequest{"truncated_body", kFormHead + "Content-Length: 1000\r\n\r\nParameter=eyJ"},
                      RawRequest{"json_body",
                                 "POST / HTTP/1.1\r\nHost: localhost:54417\r\nContent-Type: "
                                 "application/json\r\nContent-Length: 2\r\n\r\n{}"},
                      RawRequest{"no_request_line", "\r\n\r\n\r\n"},
                      RawRequest{"garbage", std::string("\x01\x02\xff\xfe garbage\r\n\r\n", 16)},
                      RawRequest{"headers_never_ended", kFormHead + "X-Long: " + std::string(100000, 'a')}),
    korvidane_test::labelName);

// Runs gnutls-cli with its input held open, so that only the service can end
// the connection; returns its exit status (124 when the guard stopped it).
int idleClientStatus(const std::string& certificate) {
    int input[2];
    if (pipe(input) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(input[0], STDIN_FILENO);
        // The child gives up its copy of the write end, so the parent's copy alone decides when
        // the input ends.
        close(input[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string ca = "--x509cafile=" + certificate;
        // The guard of 60 s lies well above the 20 s the test allows, so 124 means that the
        // service did not close the connection at all. The timeout program also returns 127 when
        // it cannot find gnutls-cli, the same status as the line below.
        execlp("timeout", "timeout", "60", "gnutls-cli", ca.c_str(), "-p", "54417", "localhost",
               static_cast<char*>(nullptr));
        // Reached only when the exec fails. _exit skips the exit handlers and buffered output that
        // the child copied from the test process.
        _exit(127);
    }
    close(input[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Must come after the wait: closing the write end earlier would end the client's input, and
    // the client could then leave by itself and make the idle timeout look as if it had worked.
    close(input[1]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(IdleConnection, IsClosedByTheServiceAfterItsTimeout) {
    ServiceProcess service;
    // Taken before the client starts, so the measured time also includes its start and the
    // handshake. The limits of 14 and 20 s leave room for that and for the coarseness of the
    // polling.
    const auto connected = std::chrono::steady_clock::now();
    const int status = idleClientStatus(service.certificate());
    const auto open = std::chrono::steady_clock::now() - connected;
    EXPECT_NE(status, 124) << "the connection stayed open";
    // Without this check a missing program would be reported only as a connection that closed too
    // early. Other statuses are accepted, because the way the client reports a close by the peer
    // is not what is tested.
    EXPECT_NE(status, 127);
    // The 15 s the replies announce ("timeout=15"), counted by the
    // library's polling from the last activity, the handshake's included.
    EXPECT_GE(open, std::chrono::seconds(14));
    EXPECT_LT(open, std::chrono::seconds(20));
    Request next;
    next.body = parameterBody(kEcho);
    EXPECT_TRUE(dispatched(send(next, service.certificate())));
}

}  // namespace

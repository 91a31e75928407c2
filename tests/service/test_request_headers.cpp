// The request headers the service reads, sent as raw bytes so that nothing
// in between merges, reorders or drops them: names in any letter case, a
// name sent twice (the first one counts), names that only look like one the
// service reads, and headers left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_process.h"

using namespace korvidane_service_test;

namespace {

// Carries its own CRLF, like the other header lines here, so that cases can join lines by plain
// concatenation. A case that tests the Host header itself may write its line out instead.
const std::string kLocalHost = "Host: localhost:54417\r\n";

// One request and what it must bring about. The three expectation lists are looked for as pieces
// of the output, so other lines or headers around them do no harm. An empty reply list is a claim
// of its own, while an empty notReply list checks nothing.
struct HeaderCase {
    const char* label;
    std::string method;                 // a POST carries the echo
    std::string headers;                // the lines after the request line, each with its CRLF
    std::vector<std::string> lines;     // console lines, in this order
    std::vector<std::string> reply;     // text of the reply; empty: the connection closes without one
    std::vector<std::string> notReply;  // text the reply does not hold
};

// The request, then a GET that ends a connection the service keeps open
// (it is refused without a reply).
std::string requestBytes(const HeaderCase& item) {
    std::string bytes = item.method + " / HTTP/1.1\r\n" + item.headers;
    std::string body;
    // Only a POST has a body; an OPTIONS request goes out with the case's headers alone. The two
    // content headers come after the case's own, so they never stand ahead of a header under test.
    if (item.method == "POST") {
        body = parameterBody(kEcho);
        // The length must match the body to the byte: the next request follows in the same stream
        // without a separator, and a wrong figure would move the start of that GET.
        bytes += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    }
    // The first blank line ends the headers under test, then comes the body, if there is one, and
    // at once the second request. Its "Connection: close" is meant for the cases that keep the
    // connection open, so that the client does not wait for an idle connection to run out.
    return bytes + "\r\n" + body + "GET / HTTP/1.1\r\n" + kLocalHost + "Connection: close\r\n\r\n";
}

class RequestHeaders : public ::testing::TestWithParam<HeaderCase> {};

// Each case is judged from two sides: the console lines show which header value the service read,
// and the raw reply shows what it did with that value.
TEST_P(RequestHeaders, AreReadAsTheFirstOfTheirNameInAnyLetterCase) {
    ServiceProcess service;
    std::string out;
    runTlsClient(service.certificate(), "", requestBytes(GetParam()), out);
    EXPECT_TRUE(inOrder(service.lines(), GetParam().lines));
    // No status line at all may have arrived. An error status would fail here too, since it would
    // also start with "HTTP/1.1 ".
    if (GetParam().reply.empty()) {
        EXPECT_EQ(out.find("HTTP/1.1 "), std::string::npos) << out;
    }
    // Each text is searched for from the start of the output, so the order of the table entries
    // does not matter.
    for (const std::string& text : GetParam().reply)
        EXPECT_NE(out.find(text), std::string::npos) << text << out;
    for (const std::string& text : GetParam().notReply)
        EXPECT_EQ(out.find(text), std::string::npos) << text << out;
}

// The CRLF at the end is part of the comparison: an origin returned with a path or a second value
// behind it would not match.
const std::string kAllowFirst = "Access-Control-Allow-Origin: https://first.example\r\n";
const std::string kKeepAlive = "Keep-Alive: timeout=15, max=100\r\n";
// Ends after the blank behind the code, so the reason phrase is left open.
const std::string kPreflightAnswer = "HTTP/1.1 204 ";
const std::string kAnswered = "HTTP/1.1 200 OK\r\n";
// The whole JSON text of the answer to a request whose first Host is foreign. Cases with a local
// first Host list it as text that must be missing.
const std::string kRefusedHost = "{\"result\": \"NjE5MDQ=\"}";

// Doubled headers get two different values, so the result tells which one was read. Several cases
// come in mirrored pairs: "keep-alive" then "te" brings the Keep-Alive header, "te" then
// "keep-alive" must not. Likewise "true" then "false" for the private network gets the 204, and
// the reverse order gets an error line and no reply. Among the lookalikes, "Oregon" has the length
// and first letter of "Origin", "Origins" and "Referer_" are one character longer, and "X-Origin"
// ends in the real name, so comparing only a length, a prefix or an ending would be caught.
INSTANTIATE_TEST_SUITE_P(
    Headers, RequestHeaders,
    ::testing::Values(
        HeaderCase{"names_in_other_letter_cases",
                   "POST",
                   "hOST: localhost:54417\r\nORIGIN: https://first.example\r\nconnection: KEEP-ALIVE\r\n",
                   {normalLine("Host: ", "localhost:54417"), normalLine("Origin: ", "https://first.example")},
                   {kAnswered, kAllowFirst, kKeepAlive},
                   {kRefusedHost}},
        HeaderCase{"first_origin_counts",
                   "POST",
                   kLocalHost + "Origin: https://first.example\r\norigin: https://second.example\r\n",
                   {normalLine("Origin: ", "https://first.example")},
                   {kAllowFirst},
                   {"second.example"}},
        HeaderCase{"first_host_counts_when_foreign",
                   "POST",
                   "Host: bank.example:54417\r\nhost: localhost:54417\r\nConnection: close\r\n",
                   {normalLine("Host: ", "bank.example:54417"),
                    warningLine("", "This connection is NOT from localhost")},
                   {kRefusedHost},
                   {}},
        HeaderCase{"first_host_counts_when_local",
                   "POST",
                   kLocalHost + "Host: bank.example:54417\r\nConnection: close\r\n",
                   {normalLine("Host: ", "localhost:54417")},
                   {kAnswered},
                   {kRefusedHost}},
        HeaderCase{
            "first_referer_counts",
            "POST",
            kLocalHost +
                "Origin: null\r\nReferer: https://first.example/a\r\nREFERER: https://second.example/b\r\n",
            {normalLine("Referer: ", "https://first.example/a"),
             normalLine("New Origin: ", "https://first.example")},
            {kAllowFirst},
            {"second.example"}},
        HeaderCase{"first_connection_counts_keep_alive",
                   "POST",
                   kLocalHost + "Connection: keep-alive\r\nConnection: te\r\n",
                   {},
                   {kAnswered, kKeepAlive},
                   {}},
        HeaderCase{"first_connection_counts_other",
                   "POST",
                   kLocalHost + "Connection: te\r\nConnection: keep-alive\r\n",
                   {},
                   {kAnswered},
                   {"Keep-Alive:"}},
        HeaderCase{"no_origin_and_no_referer",
                   "POST",
                   kLocalHost + "Connection: close\r\n",
                   {normalLine("Referer: ", ""), normalLine("Origin: ", "(null)")},
                   {kAnswered},
                   {"Access-Control-Allow-Origin"}},
        HeaderCase{"null_origin_and_no_referer",
                   "POST",
                   kLocalHost + "Origin: null\r\nConnection: close\r\n",
                   {warningLine("Empty Referer: ", ""), warningLine("Extract origin from referer: ", "Fail")},
                   {"{\"result\": \"NjEwMTI=\"}"},
                   {"Access-Control-Allow-Origin"}},
        HeaderCase{"names_that_only_look_alike",
                   "POST",
                   kLocalHost + "Origins: https://plural.example\r\nOregon: https://same.length\r\n"
                                "X-Origin: https://prefixed.example\r\nReferer_: https://x.example/\r\n",
                   {normalLine("Referer: ", ""), normalLine("Origin: ", "(null)")},
                   {kAnswered},
                   {"Access-Control-Allow-Origin", kKeepAlive}},
        HeaderCase{"preflight_names_in_lower_case",
                   "OPTIONS",
                   kLocalHost + "origin: https://first.example\r\naccess-control-request-method: POST\r\n"
                                "access-control-request-private-network: true\r\n",
                   {},
                   {kPreflightAnswer, kAllowFirst, "Access-Control-Allow-Private-Network: true\r\n"},
                   {}},
        HeaderCase{"preflight_first_private_network_counts",
                   "OPTIONS",
                   kLocalHost + "Origin: https://first.example\r\nAccess-Control-Request-Method: POST\r\n"
                                "Access-Control-Request-Private-Network: true\r\n"
                                "Access-Control-Request-Private-Network: false\r\n",
                   {},
                   {kPreflightAnswer},
                   {}},
        HeaderCase{"preflight_first_private_network_refuses",
                   "OPTIONS",
                   kLocalHost + "Origin: https://first.example\r\nAccess-Control-Request-Method: POST\r\n"
                                "Access-Control-Request-Private-Network: false\r\n"
                                "Access-Control-Request-Private-Network: true\r\n",
                   {errorLine("Request method error: ", "OPTIONS")},
                   {},
                   {}},
        HeaderCase{"preflight_first_method_counts",
                   "OPTIONS",
                   kLocalHost + "Origin: https://first.example\r\nAccess-Control-Request-Method: GET\r\n"
                                "Access-Control-Request-Method: POST\r\n"
                                "Access-Control-Request-Private-Network: true\r\n",
                   {errorLine("Request method error: ", "OPTIONS")},
                   {},
                   {}},
        HeaderCase{"preflight_underscores_for_dashes",
                   "OPTIONS",
                   kLocalHost + "Origin: https://first.example\r\nAccess_Control_Request_Method: POST\r\n"
                                "Access_Control_Request_Private_Network: true\r\n",
                   {errorLine("Request method error: ", "OPTIONS")},
                   {},
                   {}}),
    korvidane_test::labelName);

}  // namespace

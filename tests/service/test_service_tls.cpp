// The TLS versions the listeners complete a handshake with, and the name
// the service prints for each.
#include <gtest/gtest.h>

#include <string>

#include "service_process.h"

using namespace korvidane_service_test;

namespace {

struct TlsVersion {
    const char* label;
    long version;
    std::string shown;
};

class TlsVersions : public ::testing::TestWithParam<TlsVersion> {};

TEST_P(TlsVersions, CompleteTheHandshakeAndAreNamed) {
    ServiceProcess service;
    Request request;
    request.body = parameterBody(kEcho);
    request.minTls = GetParam().version;
    // libcurl takes the upper limit in the high 16 bits, so CURL_SSLVERSION_TLSv1_2, which is 6,
    // becomes 6 << 16. With both limits equal the handshake cannot settle on another version.
    request.maxTls = GetParam().version << 16;
    const Reply reply = send(request, service.certificate());
    ASSERT_TRUE(reply.answered()) << curl_easy_strerror(reply.code);
    EXPECT_TRUE(service.printed(normalLine("TLS version: ", GetParam().shown)));
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsVersions,
                         ::testing::Values(TlsVersion{"TLS_1_2", CURL_SSLVERSION_TLSv1_2, "TLS 1.2"},
                                           TlsVersion{"TLS_1_3", CURL_SSLVERSION_TLSv1_3, "TLS 1.3"}),
                         korvidane_test::labelName);

struct OfferedVersion {
    const char* label;
    std::string priority;
    bool completes;
};

class OnlyOneVersionOffered : public ::testing::TestWithParam<OfferedVersion> {};

// The same client, forced to offer one version only: so a refusal is the
// service's, not the client's.
TEST_P(OnlyOneVersionOffered, CompletesTheHandshakeOnlyFromTls12On) {
    ServiceProcess service;
    std::string out;
    const int status = runTlsClient(service.certificate(), "--priority " + GetParam().priority, "", out);
    const bool completed = out.find("Handshake was completed") != std::string::npos;
    EXPECT_EQ(completed, GetParam().completes) << out;
    // Checked apart from the text: a client that completes the handshake and fails afterwards
    // would satisfy the check above but not this one.
    EXPECT_EQ(status == 0, GetParam().completes) << out;
    // The service goes on serving.
    Request request;
    request.body = parameterBody(kEcho);
    EXPECT_TRUE(send(request, service.certificate()).answered());
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OnlyOneVersionOffered,
    ::testing::Values(OfferedVersion{"TLS_1_1_refused", "NORMAL:-VERS-ALL:+VERS-TLS1.1", false},
                      OfferedVersion{"TLS_1_2_completes", "NORMAL:-VERS-ALL:+VERS-TLS1.2", true},
                      OfferedVersion{"TLS_1_3_completes", "NORMAL:-VERS-ALL:+VERS-TLS1.3", true}),
    korvidane_test::labelName);

}  // namespace

// The key tool's certificate and key work together as a TLS server's
// credentials for the loopback names.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "keygen.h"

namespace {

class Credentials : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        made = keygen_makeCredentials(credentials, error);
        ASSERT_TRUE(made) << error;
    }
    static gnutls_datum_t datum(const std::string& text) {
        return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                static_cast<unsigned>(text.size())};
    }
    static inline KeygenCredentials credentials;
    static inline bool made = false;
};

TEST_F(Credentials, GnutlsTakesThePairAsServerCredentials) {
    gnutls_certificate_credentials_t server = nullptr;
    ASSERT_EQ(gnutls_certificate_allocate_credentials(&server), 0);
    gnutls_datum_t cert = datum(credentials.certificatePem);
    gnutls_datum_t key = datum(credentials.keyPem);
    EXPECT_GE(gnutls_certificate_set_x509_key_mem2(server, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0), 0);
    gnutls_certificate_free_credentials(server);
}

TEST_F(Credentials, KeyTextFitsTheEnvelopeOfTheBuiltInKey) {
    // The envelope adds a 16-byte prefix and terminator and pads to blocks.
    size_t cipherLength = 16 * (credentials.keyPem.size() / 16 + 2);
    EXPECT_LE(cipherLength, 320u);
    EXPECT_EQ(credentials.keyPem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
}

struct Name {
    const char* label;
    gnutls_vdata_types_t type;
    std::string value;
    bool trusted;
};

std::string address(int family, const char* text) {
    unsigned char raw[16];
    EXPECT_EQ(inet_pton(family, text, raw), 1);
    return std::string(reinterpret_cast<char*>(raw), family == AF_INET ? 4 : 16);
}

// A client that trusts data.dat accepts the certificate for exactly the
// names the service is reached by.
TEST_F(Credentials, CertificateVerifiesForTheLoopbackNamesOnly) {
    gnutls_x509_crt_t crt = nullptr;
    gnutls_x509_trust_list_t trust = nullptr;
    gnutls_datum_t pem = datum(credentials.certificatePem);
    ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
    ASSERT_EQ(gnutls_x509_crt_import(crt, &pem, GNUTLS_X509_FMT_PEM), 0);
    ASSERT_EQ(gnutls_x509_trust_list_init(&trust, 0), 0);
    ASSERT_EQ(gnutls_x509_trust_list_add_trust_mem(trust, &pem, nullptr, GNUTLS_X509_FMT_PEM, 0, 0), 1);

    const Name names[] = {
        {"the host name localhost", GNUTLS_DT_DNS_HOSTNAME, "localhost", true},
        {"the IPv4 loopback address", GNUTLS_DT_IP_ADDRESS, address(AF_INET, "127.0.0.1"), true},
        {"the IPv6 loopback address", GNUTLS_DT_IP_ADDRESS, address(AF_INET6, "::1"), true},
        {"another host name", GNUTLS_DT_DNS_HOSTNAME, "example.com", false},
        {"another IPv4 address", GNUTLS_DT_IP_ADDRESS, address(AF_INET, "127.0.0.2"), false},
    };
    for (const Name& n : names) {
        gnutls_typed_vdata_st data[2] = {
            {n.type, reinterpret_cast<unsigned char*>(const_cast<char*>(n.value.data())),
             static_cast<unsigned>(n.type == GNUTLS_DT_DNS_HOSTNAME ? 0 : n.value.size())},
            {GNUTLS_DT_KEY_PURPOSE_OID,
             reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0},
        };
        unsigned status = 0;
        ASSERT_EQ(gnutls_x509_trust_list_verify_crt2(trust, &crt, 1, data, 2, 0, &status, nullptr), 0)
            << n.label;
        EXPECT_EQ(status == 0, n.trusted) << n.label << " (status " << status << ")";
    }
    gnutls_x509_trust_list_deinit(trust, 1);
    gnutls_x509_crt_deinit(crt);
}

// The listeners' priorities: TLS 1.2 and 1.3 only, no SHA-1.
const char* const kServerPriorities = "NORMAL:!VERS-TLS-ALL:!SHA1:+VERS-TLS1.2:+VERS-TLS1.3";

int completeHandshake(gnutls_session_t session) {
    int result;
    do result = gnutls_handshake(session);
    while (result < 0 && gnutls_error_is_fatal(result) == 0);
    return result;
}

struct Handshake {
    const char* label;
    const char* name;
    bool isHostName;
    bool accepted;
};

// A client that trusts only data.dat completes a TLS handshake with a
// server holding the pair, for the names the pages use.
TEST_F(Credentials, ClientTrustingTheCertificateCompletesTheHandshake) {
    gnutls_certificate_credentials_t serverCredentials = nullptr, clientCredentials = nullptr;
    gnutls_datum_t cert = datum(credentials.certificatePem);
    gnutls_datum_t key = datum(credentials.keyPem);
    ASSERT_EQ(gnutls_certificate_allocate_credentials(&serverCredentials), 0);
    ASSERT_GE(
        gnutls_certificate_set_x509_key_mem2(serverCredentials, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0),
        0);
    ASSERT_EQ(gnutls_certificate_allocate_credentials(&clientCredentials), 0);
    ASSERT_EQ(gnutls_certificate_set_x509_trust_mem(clientCredentials, &cert, GNUTLS_X509_FMT_PEM), 1);

    const Handshake cases[] = {
        {"host name localhost", "localhost", true, true},
        {"address 127.0.0.1", "127.0.0.1", false, true},
        {"address ::1", "::1", false, true},
        {"another host name", "example.com", true, false},
    };
    for (const Handshake& c : cases) {
        SCOPED_TRACE(c.label);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        gnutls_session_t server = nullptr, client = nullptr;
        ASSERT_EQ(gnutls_init(&server, GNUTLS_SERVER), 0);
        ASSERT_EQ(gnutls_priority_set_direct(server, kServerPriorities, nullptr), 0);
        ASSERT_EQ(gnutls_credentials_set(server, GNUTLS_CRD_CERTIFICATE, serverCredentials), 0);
        gnutls_transport_set_int(server, ends[0]);
        ASSERT_EQ(gnutls_init(&client, GNUTLS_CLIENT), 0);
        ASSERT_EQ(gnutls_set_default_priority(client), 0);
        ASSERT_EQ(gnutls_credentials_set(client, GNUTLS_CRD_CERTIFICATE, clientCredentials), 0);
        if (c.isHostName) gnutls_server_name_set(client, GNUTLS_NAME_DNS, c.name, strlen(c.name));
        gnutls_session_set_verify_cert(client, c.name, 0);
        gnutls_transport_set_int(client, ends[1]);

        int serverResult = 0;
        std::thread serverSide([&] { serverResult = completeHandshake(server); });
        int clientResult = completeHandshake(client);
        // A refusing client hangs up, which ends the server's handshake too.
        shutdown(ends[1], SHUT_RDWR);
        serverSide.join();
        EXPECT_EQ(clientResult == 0, c.accepted) << gnutls_strerror(clientResult);
        if (c.accepted) {
            EXPECT_EQ(serverResult, 0) << gnutls_strerror(serverResult);
        }
        gnutls_deinit(client);
        gnutls_deinit(server);
        close(ends[0]);
        close(ends[1]);
    }
    gnutls_certificate_free_credentials(clientCredentials);
    gnutls_certificate_free_credentials(serverCredentials);
}

}  // namespace

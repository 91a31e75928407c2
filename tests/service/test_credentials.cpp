// The key tool's certificate and key work together as a TLS server's
// credentials for the loopback names.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <string>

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
        return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<unsigned>(text.size())};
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
            {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0},
        };
        unsigned status = 0;
        ASSERT_EQ(gnutls_x509_trust_list_verify_crt2(trust, &crt, 1, data, 2, 0, &status, nullptr), 0) << n.label;
        EXPECT_EQ(status == 0, n.trusted) << n.label << " (status " << status << ")";
    }
    gnutls_x509_trust_list_deinit(trust, 1);
    gnutls_x509_crt_deinit(crt);
}

}  // namespace

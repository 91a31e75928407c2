// The listener's key pair and self-signed certificate, made with GnuTLS.
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <memory>

#include "keygen.h"

namespace {

const char* const kHostName = "localhost";
const unsigned char kLoopback4[4] = {127, 0, 0, 1};
const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// Browsers refuse TLS server certificates valid for more than 825 days.
const time_t kValidity = time_t(824) * 24 * 3600;
// Clocks a little behind still accept a certificate made just now.
const time_t kBackdate = 3600;

struct PrivkeyFree {
    void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
struct SignerFree {
    void operator()(gnutls_privkey_t key) const { gnutls_privkey_deinit(key); }
};
struct CrtFree {
    void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using Privkey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, PrivkeyFree>;
using Signer = std::unique_ptr<std::remove_pointer_t<gnutls_privkey_t>, SignerFree>;
using Crt = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtFree>;

// Moves an exported datum into a string and releases it.
std::string take(gnutls_datum_t& datum) {
    std::string text(reinterpret_cast<const char*>(datum.data), datum.size);
    gnutls_memset(datum.data, 0, datum.size);
    gnutls_free(datum.data);
    datum.data = nullptr;
    return text;
}

// Runs the steps in order; the first failing one names the reason.
struct Steps {
    std::string& error;
    bool ok = true;
    Steps& operator()(const char* what, int code) {
        if (ok && code < 0) {
            ok = false;
            error = std::string(what) + ": " + gnutls_strerror(code);
        }
        return *this;
    }
};

bool makeKey(Privkey& key, std::string& error) {
    gnutls_x509_privkey_t raw = nullptr;
    Steps steps{error};
    steps("key init", gnutls_x509_privkey_init(&raw));
    key.reset(raw);
    steps("key generation", gnutls_x509_privkey_generate(
                                raw, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));
    return steps.ok;
}

void describe(Steps& steps, gnutls_x509_crt_t crt, gnutls_x509_privkey_t key) {
    unsigned char serial[16];
    steps("serial", gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial));
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);  // positive, full length
    time_t start = time(nullptr) - kBackdate;
    steps("version", gnutls_x509_crt_set_version(crt, 3))(
        "serial", gnutls_x509_crt_set_serial(crt, serial, sizeof serial))(
        "activation", gnutls_x509_crt_set_activation_time(crt, start))(
        "expiration", gnutls_x509_crt_set_expiration_time(crt, start + kValidity))(
        "common name", gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, kHostName, 9))(
        "organisation", gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_ORGANIZATION_NAME, 0, "Korvidane",
                                                      9))("public key", gnutls_x509_crt_set_key(crt, key))(
        "host name",
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, kHostName, 9, GNUTLS_FSAN_APPEND))(
        "IPv4 address",
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, kLoopback4, 4, GNUTLS_FSAN_APPEND))(
        "IPv6 address",
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, kLoopback6, 16, GNUTLS_FSAN_APPEND))
        // An end-entity certificate: browsers refuse a CA certificate as a server's.
        ("basic constraints", gnutls_x509_crt_set_basic_constraints(crt, 0, -1))(
            "key usage", gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE))(
            "server purpose", gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0));
    unsigned char id[64];
    size_t idSize = sizeof id;
    steps("key id", gnutls_x509_crt_get_key_id(crt, GNUTLS_KEYID_USE_SHA1, id, &idSize));
    if (steps.ok)
        steps("subject key id", gnutls_x509_crt_set_subject_key_id(crt, id, idSize))(
            "authority key id", gnutls_x509_crt_set_authority_key_id(crt, id, idSize));
}

bool makeCertificate(gnutls_x509_privkey_t key, std::string& pem, std::string& error) {
    gnutls_x509_crt_t rawCrt = nullptr;
    gnutls_privkey_t rawSigner = nullptr;
    Steps steps{error};
    steps("certificate init", gnutls_x509_crt_init(&rawCrt));
    Crt crt(rawCrt);
    steps("signer init", gnutls_privkey_init(&rawSigner));
    Signer signer(rawSigner);
    if (!steps.ok) return false;
    describe(steps, rawCrt, key);
    steps("signer import", gnutls_privkey_import_x509(rawSigner, key, 0))(
        "signature", gnutls_x509_crt_privkey_sign(rawCrt, rawCrt, rawSigner, GNUTLS_DIG_SHA256, 0));
    gnutls_datum_t out = {nullptr, 0};
    steps("certificate export", gnutls_x509_crt_export2(rawCrt, GNUTLS_X509_FMT_PEM, &out));
    if (steps.ok) pem = take(out);
    return steps.ok;
}

}  // namespace

bool keygen_makeCredentials(KeygenCredentials& out, std::string& error) {
    Privkey key;
    if (!makeKey(key, error)) return false;
    gnutls_datum_t pem = {nullptr, 0};
    Steps steps{error};
    steps("key export", gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_PEM, nullptr,
                                                          GNUTLS_PKCS_PLAIN, &pem));
    if (!steps.ok) return false;
    out.keyPem = take(pem);
    return makeCertificate(key.get(), out.certificatePem, error);
}

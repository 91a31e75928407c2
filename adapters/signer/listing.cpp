// Listing tokens and certificates.
#include "listing.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>

#include "encoding.h"
#include "reply.h"
#include "token.h"

namespace signer {

static std::string tokenObject(const std::string& name, const Token& token) {
    const CK_TOKEN_INFO& info = token.info;
    return Json()
        .text("Token", name)
        .text("Module", token.module)
        .text("Label", paddedText(info.label, sizeof info.label))
        .text("Manufacturer", paddedText(info.manufacturerID, sizeof info.manufacturerID))
        .text("Model", paddedText(info.model, sizeof info.model))
        .text("Serial", paddedText(info.serialNumber, sizeof info.serialNumber))
        .flag("PinPad", (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0)
        .merge(pinFlags(info))
        .object();
}

std::string listTokens() {
    std::vector<std::string> objects;
    for (const auto& [name, token] : presentTokens()) objects.push_back(tokenObject(name, token));
    consoleLine("Tokens: ", std::to_string(objects.size()));
    return Json().raw("Tokens", jsonArray(objects)).object();
}

static std::string utcTime(time_t when) {
    char text[32] = "";
    struct tm utc;
    if (when != static_cast<time_t>(-1) && gmtime_r(&when, &utc) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Subject and validity for display; empty texts for a certificate that
// does not parse, which is still listed for the page to judge.
static Json displayFields(const Bytes& der) {
    std::string subject, notBefore, notAfter;
    gnutls_x509_crt_t certificate = nullptr;
    const gnutls_datum_t data = {const_cast<unsigned char*>(der.data()),
                                 static_cast<unsigned int>(der.size())};
    if (gnutls_x509_crt_init(&certificate) == GNUTLS_E_SUCCESS &&
        gnutls_x509_crt_import(certificate, &data, GNUTLS_X509_FMT_DER) == GNUTLS_E_SUCCESS) {
        gnutls_datum_t dn = {nullptr, 0};
        if (gnutls_x509_crt_get_dn3(certificate, &dn, 0) == GNUTLS_E_SUCCESS)
            subject.assign(reinterpret_cast<const char*>(dn.data), dn.size);
        gnutls_free(dn.data);
        notBefore = utcTime(gnutls_x509_crt_get_activation_time(certificate));
        notAfter = utcTime(gnutls_x509_crt_get_expiration_time(certificate));
    } else {
        consoleWarning("Certificate does not parse: ", std::to_string(der.size()) + " bytes");
    }
    if (certificate != nullptr) gnutls_x509_crt_deinit(certificate);
    return Json().text("Subject", subject).text("NotBefore", notBefore).text("NotAfter", notAfter);
}

static void addCertificates(const std::string& name, const Token& token, std::vector<std::string>& objects) {
    TokenSession session(token);
    if (session.open() != CKR_OK) return;
    for (CK_OBJECT_HANDLE object : session.find(CKO_CERTIFICATE, nullptr)) {
        Bytes id, label, der;
        if (!session.attribute(object, CKA_VALUE, der) || der.empty()) continue;
        session.attribute(object, CKA_ID, id);
        session.attribute(object, CKA_LABEL, label);
        objects.push_back(Json()
                              .text("Token", name)
                              .text("Id", hexText(id))
                              .text("Label", std::string(label.begin(), label.end()))
                              .text("Certificate", base64Encoded(der))
                              .merge(displayFields(der))
                              .object());
    }
}

std::string listCertificates(const std::string& tokenName) {
    std::vector<std::string> objects;
    if (tokenName.empty()) {
        for (const auto& [name, token] : presentTokens()) addCertificates(name, token, objects);
    } else {
        Token token;
        std::string failure;
        if (!findToken(tokenName, token, failure)) return failure;
        addCertificates(tokenName, token, objects);
    }
    consoleLine("Certificates: ", std::to_string(objects.size()));
    return Json().raw("Certificates", jsonArray(objects)).object();
}

}  // namespace signer

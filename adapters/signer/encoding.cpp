// Base64 through GnuTLS, hexadecimal here.
#include "encoding.h"

#include <gnutls/gnutls.h>

namespace signer {

std::string base64Encoded(const Bytes& bytes) {
    const gnutls_datum_t data = {const_cast<unsigned char*>(bytes.data()),
                                 static_cast<unsigned int>(bytes.size())};
    gnutls_datum_t encoded = {nullptr, 0};
    if (gnutls_base64_encode2(&data, &encoded) != GNUTLS_E_SUCCESS) return "";
    std::string text(reinterpret_cast<const char*>(encoded.data), encoded.size);
    gnutls_free(encoded.data);
    return text;
}

bool base64Decoded(const std::string& text, Bytes& bytes) {
    // GnuTLS skips line breaks inside Base64; a digest is one plain line.
    if (text.empty() || text.size() % 4 != 0 || text.find_first_of("\r\n") != std::string::npos) return false;
    const gnutls_datum_t data = {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                                 static_cast<unsigned int>(text.size())};
    gnutls_datum_t decoded = {nullptr, 0};
    if (gnutls_base64_decode2(&data, &decoded) != GNUTLS_E_SUCCESS) return false;
    bytes.assign(decoded.data, decoded.data + decoded.size);
    gnutls_free(decoded.data);
    return true;
}

std::string hexText(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

static int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool hexBytes(const std::string& text, Bytes& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

}  // namespace signer

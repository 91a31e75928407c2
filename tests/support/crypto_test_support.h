// Helpers for the cryptography tests: hex texts and the engine's refusal
// line.
#pragma once

#include <mbedtls/aes.h>

#include <string>
#include <vector>

#include "console_expect.h"

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

inline Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const unsigned char* data, size_t length) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string toHex(const Bytes& data) { return toHex(data.data(), data.size()); }

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What a page sends for a member with the encrypt flag: PKCS #7 padded
// AES-256-CBC under the secret's first 32 bytes and the page IV, as hex
// digits. (Link mbedcrypto to use it.)
inline std::string pageEncrypt(const std::string& plain, const std::string& secret) {
    Bytes data = bytesOf(plain);
    size_t pad = 16 - data.size() % 16;
    data.insert(data.end(), pad, static_cast<unsigned char>(pad));
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, reinterpret_cast<const unsigned char*>(secret.data()), 256);
    Bytes iv = fromHex("41F06731D6A95C7AB4D6F9AB58F61B95"), out(data.size());
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, data.size(), iv.data(), data.data(), out.data());
    mbedtls_aes_free(&aes);
    return toHex(out);
}

// The warning AES prints before any log set-up when the engine refuses a
// call with code ("<rv> = 0x<RV>"), its line number masked.
inline std::string engineRefused(const std::string& code) {
    return korvidane_test::warning(korvidane_test::kNoPrefix, "", "Error code " + code + " at N line in AES");
}

}  // namespace crypto_test

// AES-256-CBC envelope ("AES"): whole-buffer encryption of a text behind the
// "KorvidaneAESCBC" marker, and decryption that strips the marker again.
// Used by the value store, the TLS credentials and the parameter decoding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto.h"
#include "util.h"

namespace {

constexpr const char* kSource = "AES";
constexpr const char* kPrefix = "KorvidaneAESCBC";
constexpr size_t kPrefixLength = 15;
constexpr uint64_t kKeyLength = 32;
constexpr size_t kBlock = 16;

void nullParameter(const char* name, int line) {
    char text[512];
    std::snprintf(text, sizeof text, "Parameter %s is null at %s %d", name, kSource, line);
    printfColorWarningLine("", text);
}

void allocationFailed(int line) {
    printfColorErrorLine("Memory allocate fail at file: ", kSource);
    printfColorErrorLine("Memory allocate fail at line: ", line);
}

void engineFailed(uint64_t rv, int line) {
    char text[512];
    std::snprintf(text, sizeof text, "Error code %d = 0x%X at %d line in %s", static_cast<int>(rv),
                  static_cast<unsigned>(rv), line, kSource);
    printfColorWarningLine("", text);
}

bool missingArgument(const void* text, const unsigned char* key, const unsigned char* iv, int line) {
    if (text == nullptr) nullParameter("inputText", line);
    else if (key == nullptr) nullParameter("inputKey", line);
    else if (iv == nullptr) nullParameter("inputIV", line);
    else return false;
    return true;
}

void wipeAndFree(void* buffer, size_t size) {
    if (buffer == nullptr) return;
    std::memset(buffer, 0, size);
    std::free(buffer);
}

// Keeps the key schedule off the stack once the call is over, whether or
// not the engine reached its Final.
struct ContextGuard {
    SK_CONTEXT ctx{};
    ~ContextGuard() {
        volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(&ctx);
        for (size_t i = 0; i < sizeof ctx; ++i) p[i] = 0;
    }
};

// The decrypted text, marker included, is destroyed before release; random
// bytes where the system gives them, zeros otherwise.
void destroyPlaintext(char* buffer, size_t size) {
    if (!getSecureRandom(buffer, size)) std::memset(buffer, 0, size);
    std::free(buffer);
}

}  // namespace

unsigned char* AES256_Encrypt_CBC(const char* text, const unsigned char* key, const unsigned char* iv,
                                  uint64_t* length) {
    if (missingArgument(text, key, iv, __LINE__)) return nullptr;
    const size_t n = std::strlen(text);
    const size_t plainSize = n + kPrefixLength + 1;
    const size_t cipherSize = kBlock * (n / kBlock + 2);
    char* plain = newMemSize(plainSize);
    if (plain == nullptr) {
        allocationFailed(__LINE__);
        return nullptr;
    }
    std::snprintf(plain, plainSize, "%s%s", kPrefix, text);
    unsigned char* cipher = reinterpret_cast<unsigned char*>(newMemSize(cipherSize));
    if (cipher == nullptr) {
        wipeAndFree(plain, plainSize);
        allocationFailed(__LINE__);
        return nullptr;
    }

    ContextGuard guard;
    uint64_t produced = cipherSize;
    uint64_t last = 0;
    int line = __LINE__;
    uint64_t rv = SK_EncryptInit(&guard.ctx, CKM_AES_CBC_PAD, key, kKeyLength);
    if (rv == CKR_OK) {
        std::memcpy(guard.ctx.chain, iv, kBlock);
        line = __LINE__;
        rv = SK_EncryptUpdate(&guard.ctx, reinterpret_cast<const unsigned char*>(plain), plainSize, cipher,
                              &produced);
    }
    if (rv == CKR_OK) {
        last = cipherSize - produced;
        line = __LINE__;
        rv = SK_EncryptFinal(&guard.ctx, cipher + produced, &last);
    }
    wipeAndFree(plain, plainSize);
    if (rv != CKR_OK) {
        engineFailed(rv, line);
        wipeAndFree(cipher, cipherSize);
        return nullptr;
    }
    if (length != nullptr) *length = produced + last;
    return cipher;
}

char* AES256_Decrypt_CBC(const unsigned char* data, uint64_t length, const unsigned char* key,
                         const unsigned char* iv, int& producedLength) {
    if (missingArgument(data, key, iv, __LINE__)) return nullptr;
    const uint64_t room = length + 1;
    char* plain = room > length ? newMemSize(room) : nullptr;
    if (plain == nullptr) {
        allocationFailed(__LINE__);
        return nullptr;
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(plain);

    ContextGuard guard;
    uint64_t produced = room;
    uint64_t last = 0;
    int line = __LINE__;
    uint64_t rv = SK_DecryptInit(&guard.ctx, CKM_AES_CBC_PAD, key, kKeyLength);
    if (rv == CKR_OK) {
        std::memcpy(guard.ctx.chain, iv, kBlock);
        line = __LINE__;
        rv = SK_DecryptUpdate(&guard.ctx, data, length, out, &produced);
    }
    if (rv == CKR_OK) {
        last = room - produced;
        line = __LINE__;
        rv = SK_DecryptFinal(&guard.ctx, out + produced, &last);
    }
    if (rv != CKR_OK) {
        engineFailed(rv, line);
        wipeAndFree(plain, room);
        return nullptr;
    }
    producedLength = static_cast<int>(produced + last);

    if (!startsWith(kPrefix, plain)) return plain;
    printfColorLine("AES: ", "Remove prefix");
    char* text = newMem(plain + kPrefixLength);
    if (text == nullptr) {
        allocationFailed(__LINE__);
        return plain;
    }
    destroyPlaintext(plain, room);
    return text;
}

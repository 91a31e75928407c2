// AES-256-CBC envelope ("AES"): whole-buffer encryption of a text behind the
// "KorvidaneAESCBC" marker, and decryption that strips the marker again.
// Used by the value store, the TLS credentials and the parameter decoding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto.h"
#include "sk_engine.h"
#include "buffers.h"
#include "console.h"
#include "random.h"
#include "text.h"

namespace {

constexpr const char* kSource = "AES";
constexpr const char* kPrefix = "KorvidaneAESCBC";
constexpr size_t kPrefixLength = 15;
constexpr uint64_t kKeyLength = 32;
constexpr size_t kBlock = 16;

void engineFailed(uint64_t rv, int line) {
    char text[512];
    std::snprintf(text, sizeof text, "Error code %d = 0x%X at %d line in %s", static_cast<int>(rv),
                  static_cast<unsigned>(rv), line, kSource);
    printfColorWarningLine("", text);
}

bool missingArgument(const void* text, const unsigned char* key, const unsigned char* iv, int line) {
    if (text == nullptr)
        reportNullParameter("inputText", kSource, line);
    else if (key == nullptr)
        reportNullParameter("inputKey", kSource, line);
    else if (iv == nullptr)
        reportNullParameter("inputIV", kSource, line);
    else
        return false;
    return true;
}

// One direction of the engine, so that both envelope calls run the same steps.
struct Direction {
    uint64_t (*init)(SK_CONTEXT*, uint64_t, const unsigned char*, uint64_t);
    uint64_t (*update)(SK_CONTEXT*, const unsigned char*, uint64_t, unsigned char*, uint64_t*);
    uint64_t (*final)(SK_CONTEXT*, unsigned char*, uint64_t*);
};

constexpr Direction kEncrypt = {SK_EncryptInit, SK_EncryptUpdate, SK_EncryptFinal};
constexpr Direction kDecrypt = {SK_DecryptInit, SK_DecryptUpdate, SK_DecryptFinal};

// Init with the key, the IV into the chaining block, one Update over the
// whole input into out (room bytes), then Final behind what Update wrote.
// On success *total holds the bytes written; on failure the warning names
// the engine's result and the call that gave it. The context, with its key
// schedule, is wiped whether or not the engine reached its Final.
bool runEngine(const Direction& direction, const unsigned char* key, const unsigned char* iv,
               const unsigned char* in, uint64_t length, unsigned char* out, uint64_t room, uint64_t* total) {
    SK_CONTEXT ctx{};
    uint64_t produced = room;
    uint64_t last = 0;
    int line = __LINE__ + 1;
    uint64_t rv = direction.init(&ctx, CKM_AES_CBC_PAD, key, kKeyLength);
    if (rv == CKR_OK) {
        std::memcpy(ctx.chain, iv, kBlock);
        line = __LINE__ + 1;
        rv = direction.update(&ctx, in, length, out, &produced);
    }
    if (rv == CKR_OK) {
        last = room - produced;
        line = __LINE__ + 1;
        rv = direction.final(&ctx, out + produced, &last);
    }
    wipeMemory(&ctx, sizeof ctx);
    if (rv != CKR_OK) {
        engineFailed(rv, line);
        return false;
    }
    *total = produced + last;
    return true;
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
        reportAllocationFailure(kSource, __LINE__);
        return nullptr;
    }
    std::snprintf(plain, plainSize, "%s%s", kPrefix, text);
    unsigned char* cipher = reinterpret_cast<unsigned char*>(newMemSize(cipherSize));
    if (cipher == nullptr) {
        wipeFree(plain, plainSize);
        reportAllocationFailure(kSource, __LINE__);
        return nullptr;
    }
    uint64_t total = 0;
    const bool ok = runEngine(kEncrypt, key, iv, reinterpret_cast<const unsigned char*>(plain), plainSize,
                              cipher, cipherSize, &total);
    wipeFree(plain, plainSize);
    if (!ok) {
        wipeFree(cipher, cipherSize);
        return nullptr;
    }
    if (length != nullptr) *length = total;
    return cipher;
}

char* AES256_Decrypt_CBC(const unsigned char* data, uint64_t length, const unsigned char* key,
                         const unsigned char* iv, int& producedLength) {
    if (missingArgument(data, key, iv, __LINE__)) return nullptr;
    const uint64_t room = length + 1;
    char* plain = room > length ? newMemSize(room) : nullptr;
    if (plain == nullptr) {
        reportAllocationFailure(kSource, __LINE__);
        return nullptr;
    }
    uint64_t total = 0;
    if (!runEngine(kDecrypt, key, iv, data, length, reinterpret_cast<unsigned char*>(plain), room, &total)) {
        wipeFree(plain, room);
        return nullptr;
    }
    producedLength = static_cast<int>(total);

    if (!startsWith(kPrefix, plain)) return plain;
    printfColorLine("AES: ", "Remove prefix");
    char* text = newMem(plain + kPrefixLength);
    if (text == nullptr) {
        reportAllocationFailure(kSource, __LINE__);
        return plain;
    }
    // The decrypted text, marker included, is destroyed before release.
    scrambleFree(plain, room);
    return text;
}

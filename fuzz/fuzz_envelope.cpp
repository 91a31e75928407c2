// Ciphertexts the envelope is handed: the first 48 bytes of the input are
// the key and IV, the rest the data; a round trip must give the text back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto.h"

namespace {
const bool kQuietConsole = std::freopen("/dev/null", "w", stdout) != nullptr;
constexpr size_t kKeyAndIv = 48;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kQuietConsole;
    if (size < kKeyAndIv) return 0;
    const unsigned char* key = data;
    const unsigned char* iv = data + 32;
    int produced = 0;
    std::free(AES256_Decrypt_CBC(data + kKeyAndIv, size - kKeyAndIv, key, iv, produced));

    const std::string text(reinterpret_cast<const char*>(data + kKeyAndIv), size - kKeyAndIv);
    uint64_t length = 0;
    unsigned char* sealed = AES256_Encrypt_CBC(text.c_str(), key, iv, &length);
    if (sealed == nullptr) std::abort();
    char* opened = AES256_Decrypt_CBC(sealed, length, key, iv, produced);
    if (opened == nullptr || std::strcmp(opened, text.c_str()) != 0) std::abort();
    std::free(opened);
    std::free(sealed);
    return 0;
}

// AES-256-CBC throughput of the cipher engine (on its widest AES path, on the
// 128-bit AES instructions where VAES is that path, and on its table code) against mbed TLS and OpenSSL's
// EVP, over one buffer, in alternating rounds; and the time to read back one envelope value of that size (its
// decryption plus the overwrite of the plaintext before release).
//   korvidane-bench-aes <rounds> <bytes>
// One line per round and figure: "<round> <figure> <value>", MB/s for the
// throughputs, milliseconds for the envelope read.
#include <mbedtls/aes.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto.h"
#include "sk_engine.h"
#include "sk_aes_ni.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

template <typename Work>
double secondsOf(Work work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One whole padded operation through the engine, as the envelope runs it.
bool engineRun(bool decrypt, const Bytes& in, Bytes& out) {
    SK_CONTEXT ctx;
    std::memset(&ctx, 0, sizeof ctx);
    uint64_t rv = decrypt ? SK_DecryptInit(&ctx, CKM_AES_CBC_PAD, kKey, 32)
                          : SK_EncryptInit(&ctx, CKM_AES_CBC_PAD, kKey, 32);
    std::memcpy(ctx.chain, kIv, 16);
    uint64_t produced = out.size();
    if (rv == CKR_OK)
        rv = decrypt ? SK_DecryptUpdate(&ctx, in.data(), in.size(), out.data(), &produced)
                     : SK_EncryptUpdate(&ctx, in.data(), in.size(), out.data(), &produced);
    uint64_t last = out.size() - produced;
    if (rv == CKR_OK)
        rv = decrypt ? SK_DecryptFinal(&ctx, out.data() + produced, &last)
                     : SK_EncryptFinal(&ctx, out.data() + produced, &last);
    return rv == CKR_OK;
}

void mbedRun(bool decrypt, const Bytes& in, Bytes& out) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (decrypt)
        mbedtls_aes_setkey_dec(&aes, kKey, 256);
    else
        mbedtls_aes_setkey_enc(&aes, kKey, 256);
    unsigned char iv[16];
    std::memcpy(iv, kIv, 16);
    mbedtls_aes_crypt_cbc(&aes, decrypt ? MBEDTLS_AES_DECRYPT : MBEDTLS_AES_ENCRYPT, in.size(), iv, in.data(),
                          out.data());
    mbedtls_aes_free(&aes);
}

// One whole padded operation through EVP, the same shape as engineRun.
bool opensslRun(bool decrypt, const Bytes& in, Bytes& out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int produced = 0, last = 0;
    const int length = static_cast<int>(in.size());
    const bool ok = decrypt ? EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv) == 1 &&
                                  EVP_DecryptUpdate(ctx, out.data(), &produced, in.data(), length) == 1 &&
                                  EVP_DecryptFinal_ex(ctx, out.data() + produced, &last) == 1
                            : EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv) == 1 &&
                                  EVP_EncryptUpdate(ctx, out.data(), &produced, in.data(), length) == 1 &&
                                  EVP_EncryptFinal_ex(ctx, out.data() + produced, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

void report(int round, const char* figure, double value) {
    std::printf("%d %s %.3f\n", round, figure, value);
}

double megabytesPerSecond(size_t bytes, double seconds) { return bytes / seconds / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <rounds> <bytes>\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const size_t bytes = std::strtoul(argv[2], nullptr, 10) / 16 * 16;
    if (rounds <= 0 || bytes == 0) return 2;

    Bytes plain(bytes, 'v');
    Bytes plainPadded(plain);
    plainPadded.insert(plainPadded.end(), 16, 16);
    Bytes padded(bytes + 16);
    Bytes cipher(bytes + 16);
    Bytes back(bytes + 16);
    std::string text(bytes, 'v');
    uint64_t valueLength = 0;
    unsigned char* value = AES256_Encrypt_CBC(text.c_str(), kKey, kIv, &valueLength);
    if (value == nullptr) return 1;
    // OpenSSL loads its provider on the first use; that start-up is no part of
    // a cipher's throughput.
    if (!opensslRun(false, plain, cipher)) return 1;
    const SkAesPath widest = skAesPathInUse();
    struct Path {
        SkAesPath limit;
        const char* encryptFigure;
        const char* decryptFigure;
    };
    // Each path the CPU offers once: the widest under the engine's own figure
    // names, the 128-bit instructions beside VAES and the tables under theirs.
    std::vector<Path> paths;
    if (widest != SK_AES_TABLES) paths.push_back({widest, "engine_encrypt", "engine_decrypt"});
    if (widest == SK_AES_VAES) paths.push_back({SK_AES_NI, "engine_ni_encrypt", "engine_ni_decrypt"});
    paths.push_back({SK_AES_TABLES, "engine_tables_encrypt", "engine_tables_decrypt"});

    for (int round = 1; round <= rounds; ++round) {
        for (const Path& path : paths) {
            skAesLimitPath(path.limit);
            bool ok = true;
            report(round, path.encryptFigure,
                   megabytesPerSecond(bytes, secondsOf([&] { ok &= engineRun(false, plain, padded); })));
            report(round, path.decryptFigure,
                   megabytesPerSecond(bytes, secondsOf([&] { ok &= engineRun(true, padded, back); })));
            if (!ok || std::memcmp(back.data(), plain.data(), bytes) != 0) return 1;
        }
        skAesLimitPath(SK_AES_VAES);
        report(round, "mbedtls_encrypt",
               megabytesPerSecond(bytes, secondsOf([&] { mbedRun(false, plainPadded, cipher); })));
        report(round, "mbedtls_decrypt",
               megabytesPerSecond(bytes, secondsOf([&] { mbedRun(true, cipher, back); })));
        if (cipher != padded || back != plainPadded) return 1;
        bool evpOk = true;
        report(round, "openssl_encrypt",
               megabytesPerSecond(bytes, secondsOf([&] { evpOk &= opensslRun(false, plain, cipher); })));
        report(round, "openssl_decrypt",
               megabytesPerSecond(bytes, secondsOf([&] { evpOk &= opensslRun(true, cipher, back); })));
        if (!evpOk || cipher != padded || std::memcmp(back.data(), plain.data(), bytes) != 0) return 1;
        int produced = 0;
        char* read = nullptr;
        const double seconds =
            secondsOf([&] { read = AES256_Decrypt_CBC(value, valueLength, kKey, kIv, produced); });
        if (read == nullptr) return 1;
        std::free(read);
        report(round, "envelope_read_ms", seconds * 1000);
    }
    std::free(value);
    return 0;
}

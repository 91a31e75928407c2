// The three AES cores: VAES on 256-bit registers, the AES instructions on
// 128-bit registers and the table fallback. The whole crypto suite runs on
// the widest path the CPU offers, once more limited to the 128-bit
// instructions (KORVIDANE_AES_NI set) and once on the tables
// (KORVIDANE_AES_TABLES set); CTest registers those runs as further sets of
// cases, so the known-answer and differential tests cover every path.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "engine_runner.h"
#include "sk_aes_ni.h"
#include "sk_core.h"

using namespace crypto_test;

namespace {

SkAesPath requestedPath() {
    if (std::getenv("KORVIDANE_AES_TABLES") != nullptr) return SK_AES_TABLES;
    if (std::getenv("KORVIDANE_AES_NI") != nullptr) return SK_AES_NI;
    return SK_AES_VAES;
}

// Runs before any case, so every engine call of the run takes the same path.
const bool kPathChosen = (skAesLimitPath(requestedPath()), true);

// Puts back the path of the run when a case has switched it.
struct RestorePath {
    ~RestorePath() { skAesLimitPath(requestedPath()); }
};

SkAesPath widestOffered() {
    RestorePath restore;
    skAesLimitPath(SK_AES_VAES);
    return skAesPathInUse();
}

// The CPU flags the kernel lists, empty where there is no /proc/cpuinfo.
std::vector<std::string> cpuFlags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    }
    return {};
}

TEST(AesPaths, RequestedPathIsInUse) {
    ASSERT_TRUE(kPathChosen);
    EXPECT_EQ(skAesPathInUse(), std::min(requestedPath(), widestOffered()));
}

// The kernel lists a flag only when it can use it (AVX2 only where it saves
// the upper register halves), so its list says which path must be offered.
TEST(AesPaths, WidestPathIsTheOneTheKernelListsTheFlagsFor) {
    const std::vector<std::string> flags = cpuFlags();
    if (flags.empty()) GTEST_SKIP() << "no CPU flags to compare with";
    auto listed = [&flags](const char* flag) {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    };
    const SkAesPath expected = !(listed("aes") && listed("ssse3"))  ? SK_AES_TABLES
                               : (listed("vaes") && listed("avx2")) ? SK_AES_VAES
                                                                    : SK_AES_NI;
    EXPECT_EQ(widestOffered(), expected);
}

TEST(AesPaths, LimitingThePathSwitchesItDownAndBack) {
    RestorePath restore;
    const SkAesPath offered = widestOffered();
    for (SkAesPath limit : {SK_AES_TABLES, SK_AES_VAES, SK_AES_NI, SK_AES_TABLES, SK_AES_NI, SK_AES_VAES}) {
        skAesLimitPath(limit);
        EXPECT_EQ(skAesPathInUse(), std::min(limit, offered)) << "limit " << limit;
        EXPECT_EQ(skAesInstructionsActive(), std::min(limit, offered) != SK_AES_TABLES) << "limit " << limit;
    }
}

// Random keys of each size and random blocks through both cores, in both
// directions, on the same round-key words.
TEST(AesPaths, InstructionAndTableCoresAgree) {
    RestorePath restore;
    skAesLimitPath(SK_AES_NI);
    if (!skAesInstructionsActive()) GTEST_SKIP() << "this CPU has no AES instructions";
    std::mt19937 rng(1979u);
    for (size_t keyLength : {16u, 24u, 32u}) {
        for (int round = 0; round < 50; ++round) {
            Bytes key(keyLength), block(16);
            for (auto& b : key) b = static_cast<unsigned char>(rng());
            for (auto& b : block) b = static_cast<unsigned char>(rng());
            uint32_t forward[60], inverse[60];
            skAesExpandEncrypt(forward, key.data(), keyLength);
            skAesExpandDecrypt(inverse, key.data(), keyLength);
            const size_t words = keyLength + 28;
            unsigned char fast[16], table[16];
            skAesNiEncrypt(forward, words, block.data(), fast);
            skAesLimitPath(SK_AES_TABLES);
            skAesEncrypt(forward, words, block.data(), table);
            skAesLimitPath(SK_AES_NI);
            ASSERT_EQ(toHex(fast, 16), toHex(table, 16)) << "encrypt, key " << toHex(key);
            skAesNiDecrypt(inverse, words, fast, fast);
            skAesLimitPath(SK_AES_TABLES);
            skAesDecrypt(inverse, words, table, table);
            skAesLimitPath(SK_AES_NI);
            ASSERT_EQ(toHex(fast, 16), toHex(block)) << "decrypt on instructions, key " << toHex(key);
            ASSERT_EQ(toHex(table, 16), toHex(block)) << "decrypt on tables, key " << toHex(key);
        }
    }
}

// Encrypts plain, then decrypts the ciphertext onto its own buffer, one
// Update per piece; returns the buffer, or nothing when a call fails or
// reports a length other than its piece's.
Bytes decryptOntoItself(uint64_t mechanism, const Bytes& key, const Bytes& iv, const Bytes& plain,
                        const std::vector<uint64_t>& pieces) {
    const Outcome encrypted = runEngine(false, mechanism, key, iv, plain);
    if (encrypted.rv != CKR_OK) return {};
    Bytes data = encrypted.output;
    SK_CONTEXT ctx{};
    if (SK_DecryptInit(&ctx, mechanism, key.data(), key.size()) != CKR_OK) return {};
    std::memcpy(ctx.chain, iv.data(), iv.size());
    uint64_t offset = 0;
    for (uint64_t piece : pieces) {
        unsigned char* at = data.data() + offset;
        uint64_t room = piece;
        if (SK_DecryptUpdate(&ctx, at, piece, at, &room) != CKR_OK || room != piece) return {};
        offset += piece;
    }
    return data;
}

Bytes randomBytes(std::mt19937& rng, size_t length) {
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

// Callers may decrypt a buffer onto itself; the engine must read each
// ciphertext block before it overwrites it, on either path.
TEST(AesPaths, DecryptionOntoItsOwnBufferGivesThePlaintext) {
    std::mt19937 rng(4711u);
    const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16), plain = randomBytes(rng, 16 * 37);
    EXPECT_EQ(toHex(decryptOntoItself(CKM_AES_CBC, key, iv, plain, {plain.size()})), toHex(plain));
}

// The instruction paths decrypt sixteen or eight blocks at a time and the
// rest one by one; onto its own buffer every count up to two wide batches
// and a bit must still come out whole, and the chaining block it leaves must
// carry into the next Update (one more block, also in place).
TEST(AesPaths, DecryptionInPlaceAcrossTheBatchSizeCarriesTheChain) {
    std::mt19937 rng(2718u);
    const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16);
    for (uint64_t mechanism : {CKM_AES_CBC, CKM_AES_ECB}) {
        for (uint64_t blocks = 1; blocks <= 40; ++blocks) {
            const Bytes plain = randomBytes(rng, 16 * (blocks + 1));
            EXPECT_EQ(toHex(decryptOntoItself(mechanism, key, iv, plain, {16 * blocks, 16})), toHex(plain))
                << "mechanism " << mechanism << ", " << blocks << " blocks";
        }
    }
}

// mbed TLS as the reference: the ciphertext of plain, padded for CKM_AES_CBC_PAD.
Bytes referenceCiphertext(uint64_t mechanism, const Bytes& key, Bytes iv, Bytes plain) {
    if (mechanism == CKM_AES_CBC_PAD) plain.insert(plain.end(), 16, 16);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, key.data(), static_cast<unsigned>(key.size() * 8));
    Bytes out(plain.size());
    if (mechanism == CKM_AES_ECB) {
        for (size_t i = 0; i < plain.size(); i += 16)
            mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, &plain[i], &out[i]);
    } else {
        mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, plain.size(), iv.data(), plain.data(), out.data());
    }
    mbedtls_aes_free(&aes);
    return out;
}

// One Init, one Update over all of in and a Final, as a caller holding the
// whole text runs it; returns the length written at out, or -1 on a failure.
long runWhole(bool decrypt, uint64_t mechanism, const Bytes& key, const Bytes& iv, const unsigned char* in,
              size_t length, unsigned char* out) {
    SK_CONTEXT ctx{};
    uint64_t rv = decrypt ? SK_DecryptInit(&ctx, mechanism, key.data(), key.size())
                          : SK_EncryptInit(&ctx, mechanism, key.data(), key.size());
    if (rv != CKR_OK) return -1;
    std::memcpy(ctx.chain, iv.data(), iv.size());
    uint64_t produced = length + 16;
    rv = decrypt ? SK_DecryptUpdate(&ctx, in, length, out, &produced)
                 : SK_EncryptUpdate(&ctx, in, length, out, &produced);
    if (rv != CKR_OK) return -1;
    uint64_t last = 16;
    rv =
        decrypt ? SK_DecryptFinal(&ctx, out + produced, &last) : SK_EncryptFinal(&ctx, out + produced, &last);
    return rv == CKR_OK ? static_cast<long>(produced + last) : -1;
}

// Where the input and the output lie: at offsets that break the 16- and
// 32-byte alignment of the wide loads and stores, or one buffer for both.
struct Placement {
    const char* label;
    size_t inOffset;
    size_t outOffset;
    bool inPlace;
};

const Placement kPlacements[] = {
    {"aligned", 0, 0, false},
    {"unaligned", 1, 9, false},
    {"in place, unaligned", 3, 3, true},
};

// Runs length bytes of from through the engine as placed; returns what it wrote.
Bytes runPlaced(bool decrypt, uint64_t mechanism, const Bytes& key, const Bytes& iv, const Bytes& from,
                const Placement& placement) {
    Bytes input(from.size() + 64), output(from.size() + 64);
    std::copy(from.begin(), from.end(), input.begin() + placement.inOffset);
    unsigned char* out =
        placement.inPlace ? input.data() + placement.inOffset : output.data() + placement.outOffset;
    const long written =
        runWhole(decrypt, mechanism, key, iv, input.data() + placement.inOffset, from.size(), out);
    if (written < 0) return {};
    return Bytes(out, out + written);
}

// Every block count through a whole wide batch, two and a half of them, the
// eight-block batches of the 128-bit path and the single blocks after them,
// on each key size and in every placement, against the reference both ways.
TEST(AesPaths, EveryBlockCountMatchesTheReferenceInEveryPlacement) {
    std::mt19937 rng(1618u);
    for (uint64_t mechanism : {CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD}) {
        for (size_t keyLength : {16u, 24u, 32u}) {
            const Bytes key = randomBytes(rng, keyLength), iv = randomBytes(rng, 16);
            for (size_t blocks = 1; blocks <= 40; ++blocks) {
                const Bytes plain = randomBytes(rng, 16 * blocks);
                const Bytes cipher = referenceCiphertext(mechanism, key, iv, plain);
                for (const Placement& placement : kPlacements) {
                    SCOPED_TRACE(std::string(placement.label) + ", mechanism " + std::to_string(mechanism) +
                                 ", key " + std::to_string(keyLength) + ", " + std::to_string(blocks) +
                                 " blocks");
                    ASSERT_EQ(toHex(runPlaced(false, mechanism, key, iv, plain, placement)), toHex(cipher));
                    ASSERT_EQ(toHex(runPlaced(true, mechanism, key, iv, cipher, placement)), toHex(plain));
                }
            }
        }
    }
}

}  // namespace

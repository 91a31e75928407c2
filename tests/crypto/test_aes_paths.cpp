// The two AES cores: the processor's instructions and the table fallback.
// With KORVIDANE_AES_TABLES set, the whole crypto suite runs on the tables
// (CTest registers that run as a second set of cases), so the known-answer
// and differential tests cover both paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "crypto_test_support.h"
#include "engine_runner.h"
#include "sk_aes_ni.h"
#include "sk_core.h"

using namespace crypto_test;

namespace {

bool tablesRequested() { return std::getenv("KORVIDANE_AES_TABLES") != nullptr; }

// Runs before any case, so every engine call of the run takes the same path.
const bool kPathChosen = (skAesForceTables(tablesRequested()), true);

// Puts back the path of the run when a case has switched it.
struct RestorePath {
    ~RestorePath() { skAesForceTables(tablesRequested()); }
};

TEST(AesPaths, RequestedTablesAreInUse) {
    ASSERT_TRUE(kPathChosen);
    if (tablesRequested()) {
        EXPECT_FALSE(skAesInstructionsActive());
    }
}

TEST(AesPaths, ForcingTablesSwitchesThePathOffAndBack) {
    RestorePath restore;
    skAesForceTables(true);
    EXPECT_FALSE(skAesInstructionsActive());
    skAesForceTables(false);
    const bool instructionsAfter = skAesInstructionsActive();
    skAesForceTables(true);
    EXPECT_FALSE(skAesInstructionsActive());
    skAesForceTables(false);
    EXPECT_EQ(skAesInstructionsActive(), instructionsAfter);
}

// Random keys of each size and random blocks through both cores, in both
// directions, on the same round-key words.
TEST(AesPaths, InstructionAndTableCoresAgree) {
    RestorePath restore;
    skAesForceTables(false);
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
            skAesForceTables(true);
            skAesEncrypt(forward, words, block.data(), table);
            skAesForceTables(false);
            ASSERT_EQ(toHex(fast, 16), toHex(table, 16)) << "encrypt, key " << toHex(key);
            skAesNiDecrypt(inverse, words, fast, fast);
            skAesForceTables(true);
            skAesDecrypt(inverse, words, table, table);
            skAesForceTables(false);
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

// The instruction path decrypts eight blocks at a time and the rest one by
// one; onto its own buffer every count up to two batches and a bit must
// still come out whole, and the chaining block it leaves must carry into the
// next Update (one more block, also in place).
TEST(AesPaths, DecryptionInPlaceAcrossTheBatchSizeCarriesTheChain) {
    std::mt19937 rng(2718u);
    const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16);
    for (uint64_t mechanism : {CKM_AES_CBC, CKM_AES_ECB}) {
        for (uint64_t blocks = 1; blocks <= 17; ++blocks) {
            const Bytes plain = randomBytes(rng, 16 * (blocks + 1));
            EXPECT_EQ(toHex(decryptOntoItself(mechanism, key, iv, plain, {16 * blocks, 16})), toHex(plain))
                << "mechanism " << mechanism << ", " << blocks << " blocks";
        }
    }
}

}  // namespace

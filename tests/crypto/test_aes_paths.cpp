// The two AES cores: the processor's instructions and the table fallback.
// With KORVIDANE_AES_TABLES set, the whole crypto suite runs on the tables
// (CTest registers that run as a second set of cases), so the known-answer
// and differential tests cover both paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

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

// Callers may decrypt a buffer onto itself; the engine must read each
// ciphertext block before it overwrites it, on either path.
TEST(AesPaths, DecryptionOntoItsOwnBufferGivesThePlaintext) {
    std::mt19937 rng(4711u);
    Bytes key(32), iv(16), plain(16 * 37);
    for (auto* bytes : {&key, &iv, &plain})
        for (auto& b : *bytes) b = static_cast<unsigned char>(rng());
    const Outcome encrypted = runEngine(false, CKM_AES_CBC, key, iv, plain);
    ASSERT_EQ(encrypted.rv, CKR_OK);
    Bytes data = encrypted.output;
    SK_CONTEXT ctx{};
    ASSERT_EQ(SK_DecryptInit(&ctx, CKM_AES_CBC, key.data(), key.size()), CKR_OK);
    std::memcpy(ctx.chain, iv.data(), iv.size());
    uint64_t room = data.size();
    ASSERT_EQ(SK_DecryptUpdate(&ctx, data.data(), data.size(), data.data(), &room), CKR_OK);
    EXPECT_EQ(room, data.size());
    EXPECT_EQ(toHex(data), toHex(plain));
}

}  // namespace

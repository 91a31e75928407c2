// Recovery of the private key from a sealed set made with the key tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "whitebox_plant.h"
#include "console_expect.h"
#include "key_material.h"
#include "keygen.h"
#include "service.h"
#include "service_test_hooks.h"
#include "buffers.h"
#include "encoding.h"

using korvidane_test::consoleLine;
using korvidane_test::consoleLines;
using korvidane_test::Kind;
using korvidane_test::LineNumbers;
using korvidane_test::tail;

namespace {

const char* const kPrefix = "KeyTest";
const std::string kPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgKorvidaneTestKey0\n"
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/01\n"
    "-----END PRIVATE KEY-----\n";

struct Sealing {
    unsigned char aesKey[32];
    unsigned char iv[16];
    uint32_t seed;
};

const Sealing kRight = {
    {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 1, 2,  3,  4,  5,  6,  7,  8,
     0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 9, 10, 11, 12, 13, 14, 15, 16},
    {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf},
    0x13572468u};

KeygenSealed seal(const std::string& pem, const Sealing& with) {
    KeygenSealed sealed;
    std::string error;
    EXPECT_TRUE(keygen_seal(pem, with.aesKey, with.iv, with.seed, sealed, error)) << error;
    return sealed;
}

// Replaces the sealed table by one whose walk gives the right key's 64 hex
// digits and then more characters instead of the terminator.
void plantDigitsAndMore(KeygenSealed& sealed, const Sealing& with) {
    char* hex = HexEncode(with.aesKey, sizeof with.aesKey);
    ASSERT_NE(hex, nullptr);
    const std::string text = std::string(hex) + "0123ABCD";
    free(hex);
    auto table = whitebox_test::plant(text, int(text.size()), 9, with.seed);
    ASSERT_EQ(table.planted, 72);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) sealed.DataTable[y][x] = table.cells[size_t(y)][size_t(x)];
}

KorvidaneKeyMaterial materialOf(const KeygenSealed& sealed) {
    return {sealed.EC.data(), sealed.EC.size(), sealed.iv, sealed.DataTable, sealed.RandomSeed};
}

std::vector<std::string> failureLines(int line) {
    return {consoleLine(kPrefix, Kind::Error, "Memory allocate fail at file: ", "Key"),
            consoleLine(kPrefix, Kind::Error, "Memory allocate fail at line: ", std::to_string(line))};
}

// Every intermediate buffer getKey releases, as it was at release time.
std::vector<std::string> released;
void recordAndFree(void* buffer) {
    released.emplace_back(static_cast<const char*>(buffer), 32);
    free(buffer);
}

class KeyRecovery : public ::testing::Test {
protected:
    void SetUp() override { released.clear(); }
    void TearDown() override {
        KorvidaneKeyMaterialInUse = &KorvidaneBuiltInKeyMaterial;
        KorvidaneKeyFree = free;
    }

    // getKey over material; returns its text (or "<null>") and the lines.
    std::string recover(const KorvidaneKeyMaterial* material, std::vector<std::string>& lines) {
        KorvidaneKeyMaterialInUse = material;
        korvidane_test::StdoutCapture capture;
        char* key = getKey();
        lines = consoleLines(capture.take(), LineNumbers::Kept);
        if (key == nullptr) return "<null>";
        std::string text = key;
        _B(&key);
        return text;
    }

    korvidane_test::ScopedPrefix prefix{kPrefix};
};

TEST_F(KeyRecovery, GivesThePemTextOfARealKeyPair) {
    KeygenCredentials credentials;
    std::string error;
    ASSERT_TRUE(keygen_makeCredentials(credentials, error)) << error;
    KeygenSealed sealed;
    ASSERT_TRUE(keygen_sealFresh(credentials.keyPem, sealed, error)) << error;
    KorvidaneKeyMaterial material = materialOf(sealed);
    std::vector<std::string> lines;
    EXPECT_EQ(recover(&material, lines), credentials.keyPem);
    EXPECT_EQ(lines, std::vector<std::string>{consoleLine(kPrefix, Kind::Normal, "AES: ", "Remove prefix")});
}

struct Recovery {
    const char* label;
    void (*spoil)(KorvidaneKeyMaterial& material, KeygenSealed& sealed);
    std::string expected;
    std::vector<std::string> lastLines;
};

TEST_F(KeyRecovery, GivesTheKeyOnlyForTheMatchingSet) {
    static KeygenSealed other;
    Sealing otherKey = kRight;
    otherKey.aesKey[0] ^= 0x55;
    other = seal(kPem, otherKey);
    const Recovery cases[] = {
        {"the set made for the key gives its PEM text exactly",
         [](KorvidaneKeyMaterial&, KeygenSealed&) {},
         kPem,
         {consoleLine(kPrefix, Kind::Normal, "AES: ", "Remove prefix")}},
        {"a table giving more than the key's 64 digits fails at decryption",
         [](KorvidaneKeyMaterial&, KeygenSealed& s) { plantDigitsAndMore(s, kRight); }, "<null>",
         failureLines(52)},
        {"a table planted with another AES key fails at decryption",
         [](KorvidaneKeyMaterial& m, KeygenSealed&) { m.DataTable = other.DataTable; }, "<null>",
         failureLines(52)},
        {"another IV fails at decryption", [](KorvidaneKeyMaterial&, KeygenSealed& s) { s.iv[3] ^= 0x01; },
         "<null>", failureLines(52)},
        {"another walk seed fails at decryption",
         [](KorvidaneKeyMaterial& m, KeygenSealed&) { m.RandomSeed ^= 0x00010000u; }, "<null>",
         failureLines(52)},
        {"a damaged last ciphertext block fails at decryption",
         [](KorvidaneKeyMaterial&, KeygenSealed& s) { s.EC.back() ^= 0x80; }, "<null>", failureLines(52)},
        {"a truncated ciphertext fails at decryption",
         [](KorvidaneKeyMaterial& m, KeygenSealed&) { m.ECLength -= 5; }, "<null>", failureLines(52)},
    };
    for (const Recovery& c : cases) {
        SCOPED_TRACE(c.label);
        KeygenSealed sealed = seal(kPem, kRight);
        KorvidaneKeyMaterial material = materialOf(sealed);
        c.spoil(material, sealed);
        std::vector<std::string> lines;
        EXPECT_EQ(recover(&material, lines), c.expected);
        EXPECT_EQ(tail(lines, c.lastLines.size()), c.lastLines);
    }
}

TEST_F(KeyRecovery, WithoutMaterialReportsLine38AndTheNullWipe) {
    std::vector<std::string> lines;
    EXPECT_EQ(recover(nullptr, lines), "<null>");
    std::vector<std::string> expected = failureLines(38);
    expected.push_back("[Warning] Parameter *inputPointer is null at QZWhiteBoxUtilCore 330");
    EXPECT_EQ(lines, expected);
}

struct Wipe {
    const char* label;
    bool spoilIv;
};

// The key bytes are zeros and the hex text is random bytes by the time
// their buffers are released, whether or not the key was recovered.
TEST_F(KeyRecovery, WipesTheKeyBytesAndTheHexTextBeforeReleasingThem) {
    char* hex = HexEncode(kRight.aesKey, sizeof kRight.aesKey);
    ASSERT_NE(hex, nullptr);
    const std::string hexKey = hex;
    free(hex);
    const Wipe cases[] = {{"after a recovery", false}, {"after a failed decryption", true}};
    for (const Wipe& c : cases) {
        SCOPED_TRACE(c.label);
        KeygenSealed sealed = seal(kPem, kRight);
        if (c.spoilIv) sealed.iv[0] ^= 1;
        KorvidaneKeyMaterial material = materialOf(sealed);
        KorvidaneKeyMaterialInUse = &material;
        KorvidaneKeyFree = recordAndFree;
        released.clear();
        korvidane_test::StdoutCapture capture;
        char* key = getKey();
        capture.take();
        ASSERT_EQ(released.size(), 2u) << "the key bytes, then the hex text";
        EXPECT_EQ(released[0], std::string(32, '\0'));
        EXPECT_NE(released[1], hexKey.substr(0, 32));
        EXPECT_EQ(released[1].find(hexKey.substr(0, 8)), std::string::npos);
        KorvidaneKeyFree = free;
        if (key != nullptr) _B(&key);
    }
}

TEST_F(KeyRecovery, ReleaseWipesTheTextThenFreesIt) {
    char* text = newMem("-----BEGIN PRIVATE KEY----- secret secret secret");
    KorvidaneKeyFree = recordAndFree;
    korvidane_test::StdoutCapture capture;
    _B(&text);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_NE(released[0], std::string("-----BEGIN PRIVATE KEY----- secret secret secret").substr(0, 32));
}

TEST_F(KeyRecovery, ReleaseOfANullPointerPrintsTheWarning) {
    korvidane_test::StdoutCapture capture;
    _B(nullptr);
    EXPECT_EQ(capture.take(), "[Warning] Parameter inputPointer is null at QZWhiteBoxUtilCore 329\n");
}

}  // namespace

// The AES-256-CBC envelope: sizes, the marker prefix, texts other tools
// encrypted, and the warnings of refused input. mbed TLS checks the
// ciphertext independently.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include <cstdlib>

#include "crypto.h"
#include "console_expect.h"
#include "crypto_test_support.h"

using namespace crypto_test;
using namespace korvidane_test;

namespace {

const Bytes kKey = fromHex("8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B603DEB1015CA71BE");
const Bytes kIv = fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F");

Bytes referenceCbc(int direction, const Bytes& key, Bytes iv, const Bytes& data) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (direction == MBEDTLS_AES_ENCRYPT)
        mbedtls_aes_setkey_enc(&aes, key.data(), 256);
    else
        mbedtls_aes_setkey_dec(&aes, key.data(), 256);
    Bytes out(data.size());
    mbedtls_aes_crypt_cbc(&aes, direction, data.size(), iv.data(), data.data(), out.data());
    mbedtls_aes_free(&aes);
    return out;
}

Bytes referenceEncrypt(const Bytes& plain) {
    Bytes padded = plain;
    size_t pad = 16 - plain.size() % 16;
    padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
    return referenceCbc(MBEDTLS_AES_ENCRYPT, kKey, kIv, padded);
}

struct Freed {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freed>;

// ---------------------------------------------------------------------------
// Round trip and sizes
// ---------------------------------------------------------------------------

struct SizeCase {
    const char* label;
    size_t textLength;
    uint64_t cipherLength;
};

const SizeCase kSizeCases[] = {
    {"empty_text", 0, 32}, {"15_bytes", 15, 32}, {"16_bytes", 16, 48},
    {"31_bytes", 31, 48},  {"32_bytes", 32, 64},
};

class EnvelopeSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EnvelopeSizes, CiphertextCarriesPrefixTextAndNulAndDecryptsBack) {
    const SizeCase& c = GetParam();
    std::string text;
    for (size_t i = 0; i < c.textLength; ++i) text += static_cast<char>('a' + i % 26);

    uint64_t length = 0;
    Owned<unsigned char> cipher(AES256_Encrypt_CBC(text.c_str(), kKey.data(), kIv.data(), &length));
    ASSERT_NE(cipher, nullptr);
    ASSERT_EQ(length, c.cipherLength);

    Bytes expectedPlain = bytesOf("KorvidaneAESCBC" + text);
    expectedPlain.push_back(0);
    size_t pad = 16 - expectedPlain.size() % 16;
    expectedPlain.insert(expectedPlain.end(), pad, static_cast<unsigned char>(pad));
    EXPECT_EQ(toHex(referenceCbc(MBEDTLS_AES_DECRYPT, kKey, kIv, Bytes(cipher.get(), cipher.get() + length))),
              toHex(expectedPlain));

    int produced = -1;
    char* plain = nullptr;
    std::string out =
        console([&] { plain = AES256_Decrypt_CBC(cipher.get(), length, kKey.data(), kIv.data(), produced); });
    Owned<char> owned(plain);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain), text);
    EXPECT_EQ(produced, static_cast<int>(16 + c.textLength));
    EXPECT_EQ(out, normal(kNoPrefix, "AES: ", "Remove prefix"));
}

INSTANTIATE_TEST_SUITE_P(Envelope, EnvelopeSizes, ::testing::ValuesIn(kSizeCases), labelName);

TEST(EnvelopeEncrypt, LengthPointerIsOptional) {
    Owned<unsigned char> cipher(AES256_Encrypt_CBC("value", kKey.data(), kIv.data(), nullptr));
    EXPECT_NE(cipher, nullptr);
}

// ---------------------------------------------------------------------------
// Plaintexts encrypted elsewhere
// ---------------------------------------------------------------------------

struct ForeignCase {
    const char* label;
    std::string plain;
    std::string result;
    bool prefixRemoved;
};

const ForeignCase kForeignCases[] = {
    {"short_text_without_prefix", "hello", "hello", false},
    {"fifteen_bytes_in_one_block", "abcdefghijklmno", "abcdefghijklmno", false},
    {"two_blocks_without_prefix", "0123456789abcdef0123", "0123456789abcdef0123", false},
    {"almost_the_prefix", "KorvidaneAESCBX text", "KorvidaneAESCBX text", false},
    {"prefix_in_lower_case", "korvidaneaescbcxyz", "korvidaneaescbcxyz", false},
    {"prefix_without_terminating_zero", "KorvidaneAESCBCabc", "abc", true},
    {"prefix_alone", "KorvidaneAESCBC", "", true},
};

class ForeignPlaintext : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignPlaintext, ComesBackAsTextWithOnlyTheMarkerRemoved) {
    const ForeignCase& c = GetParam();
    const Bytes cipher = referenceEncrypt(bytesOf(c.plain));
    int produced = -1;
    char* plain = nullptr;
    std::string out = console(
        [&] { plain = AES256_Decrypt_CBC(cipher.data(), cipher.size(), kKey.data(), kIv.data(), produced); });
    Owned<char> owned(plain);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain), c.result);
    EXPECT_EQ(produced, static_cast<int>(c.plain.size()));
    EXPECT_EQ(out, c.prefixRemoved ? normal(kNoPrefix, "AES: ", "Remove prefix") : "");
}

INSTANTIATE_TEST_SUITE_P(Envelope, ForeignPlaintext, ::testing::ValuesIn(kForeignCases), labelName);

// ---------------------------------------------------------------------------
// Refused input
// ---------------------------------------------------------------------------

enum class Damage { WrongKey, WrongIvAndData, Length17, Length15, Length0, Length33 };

struct FailureCase {
    const char* label;
    Damage damage;
    std::string console;
};

const FailureCase kFailureCases[] = {
    {"wrong_key_fails_the_padding_check", Damage::WrongKey, engineRefused("64 = 0x40")},
    {"damaged_last_block", Damage::WrongIvAndData, engineRefused("64 = 0x40")},
    {"length_17_leaves_too_little_room", Damage::Length17, engineRefused("336 = 0x150")},
    {"length_33_leaves_too_little_room", Damage::Length33, engineRefused("336 = 0x150")},
    {"length_15_is_no_whole_block", Damage::Length15,
     "p->Buse: 15\nbufsize: 16\n" + engineRefused("65 = 0x41")},
    {"empty_ciphertext", Damage::Length0, engineRefused("336 = 0x150")},
};

class EnvelopeFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EnvelopeFailures, GiveNullAndTheEngineResult) {
    const FailureCase& c = GetParam();
    uint64_t length = 0;
    Owned<unsigned char> cipher(
        AES256_Encrypt_CBC("a secret worth keeping", kKey.data(), kIv.data(), &length));
    ASSERT_EQ(length, 48u);
    Bytes data(cipher.get(), cipher.get() + length);
    Bytes key = kKey;
    switch (c.damage) {
    case Damage::WrongKey:
        key[0] ^= 0x80;
        break;
    case Damage::WrongIvAndData:
        data[47] ^= 0x01;
        data[46] ^= 0x5A;
        break;
    case Damage::Length17:
        data.resize(17);
        break;
    case Damage::Length33:
        data.resize(33);
        break;
    case Damage::Length15:
        data.resize(15);
        break;
    case Damage::Length0:
        data.clear();
        data.reserve(1);
        break;
    }
    int produced = -7;
    char* plain = reinterpret_cast<char*>(1);
    std::string out = console(
        [&] { plain = AES256_Decrypt_CBC(data.data(), data.size(), key.data(), kIv.data(), produced); });
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(produced, -7);
    EXPECT_EQ(out, c.console);
}

INSTANTIATE_TEST_SUITE_P(Envelope, EnvelopeFailures, ::testing::ValuesIn(kFailureCases), labelName);

struct NullCase {
    const char* label;
    bool decrypt;
    int missing;  // 0 text / data, 1 key, 2 iv
    const char* name;
};

const NullCase kNullCases[] = {
    {"encrypt_without_text", false, 0, "inputText"}, {"encrypt_without_key", false, 1, "inputKey"},
    {"encrypt_without_iv", false, 2, "inputIV"},     {"decrypt_without_data", true, 0, "inputText"},
    {"decrypt_without_key", true, 1, "inputKey"},    {"decrypt_without_iv", true, 2, "inputIV"},
};

class EnvelopeNullArguments : public ::testing::TestWithParam<NullCase> {};

TEST_P(EnvelopeNullArguments, WarnNamingTheArgumentAndGiveNull) {
    const NullCase& c = GetParam();
    const Bytes cipher = referenceEncrypt(bytesOf("x"));
    const unsigned char* key = c.missing == 1 ? nullptr : kKey.data();
    const unsigned char* iv = c.missing == 2 ? nullptr : kIv.data();
    void* result = reinterpret_cast<void*>(1);
    std::string out = console([&] {
        int produced = 0;
        uint64_t length = 0;
        if (c.decrypt)
            result = AES256_Decrypt_CBC(c.missing == 0 ? nullptr : cipher.data(), cipher.size(), key, iv,
                                        produced);
        else
            result = AES256_Encrypt_CBC(c.missing == 0 ? nullptr : "x", key, iv, &length);
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(out, nullParameter(kNoPrefix, c.name, "AES"));
}

INSTANTIATE_TEST_SUITE_P(Envelope, EnvelopeNullArguments, ::testing::ValuesIn(kNullCases), labelName);

}  // namespace

// The engine against mbed TLS as an independent reference: random keys, IVs,
// lengths and Update splits (fixed seed) through every mechanism.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/arc4.h>
#include <mbedtls/des.h>

#include <random>

#include "console_expect.h"
#include "engine_runner.h"

using namespace crypto_test;
using namespace korvidane_test;

namespace {

// Decides how the input is brought to whole blocks and which reference call handles it. Ecb and
// Cbc take the input as it is, CbcPad appends counted padding, Mac fills up with zeros and later
// keeps part of the last CBC block, and Stream goes to RC4, which has no blocks.
enum class Mode { Ecb, Cbc, CbcPad, Stream, Mac };

struct Setting {
    const char* label;
    uint64_t mechanism;
    size_t keyLength;
    Mode mode;
};

// Relies on the numeric order of the mechanism constants: CKM_AES_ECB and above count as AES with
// 16-byte blocks, lower numbers as DES with 8. Stream must be tested first, because the RC4 number
// lies below the AES ones and would give 8.
size_t blockOf(const Setting& s) {
    if (s.mode == Mode::Stream) return 1;
    return s.mechanism >= CKM_AES_ECB ? 16 : 8;
}

// Ecb and Cbc input comes back unchanged, so the caller must already pass a multiple of the block
// size; the reference loops step by whole blocks.
Bytes withPadding(const Bytes& input, size_t block, Mode mode) {
    Bytes out = input;
    if (mode == Mode::CbcPad) {
        // The pad is between 1 and block, never 0: 13 bytes with block 8 get three bytes of 03,
        // while 16 bytes get eight bytes of 08.
        size_t pad = block - input.size() % block;
        out.insert(out.end(), pad, static_cast<unsigned char>(pad));
    } else if (mode == Mode::Mac) {
        // Rounds up to whole blocks, and an empty message still counts as one block of zeros, so
        // there is a last block to take the MAC from. With block 8, 17 bytes become 24 and 16
        // bytes stay 16.
        size_t blocks = input.empty() ? 1 : (input.size() + block - 1) / block;
        out.resize(blocks * block, 0);
    }
    return out;
}

// The IV is taken by value because mbedtls_aes_crypt_cbc overwrites it with the last ciphertext
// block; the caller's IV is needed again for the engine run.
Bytes referenceAes(const Setting& s, const Bytes& key, Bytes iv, const Bytes& input) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, key.data(), static_cast<unsigned>(key.size() * 8));
    Bytes data = withPadding(input, 16, s.mode);
    Bytes out(data.size());
    if (s.mode == Mode::Ecb) {
        for (size_t i = 0; i < data.size(); i += 16)
            mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, &data[i], &out[i]);
    } else if (!data.empty()) {
        // Mac input takes this branch too: its MAC is cut from ordinary CBC ciphertext.
        mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, data.size(), iv.data(), data.data(), out.data());
    }
    mbedtls_aes_free(&aes);
    return out;
}

Bytes referenceDes(const Setting& s, const Bytes& key, Bytes iv, const Bytes& input) {
    Bytes data = withPadding(input, 8, s.mode);
    Bytes out(data.size());
    // The key length picks single, two-key or three-key DES, not the mechanism number. A DES3
    // mechanism with an 8-byte key is therefore checked against single DES, and a DES mechanism
    // with 16 bytes against two-key triple DES.
    if (key.size() == 8) {
        mbedtls_des_context des;
        mbedtls_des_init(&des);
        mbedtls_des_setkey_enc(&des, key.data());
        if (s.mode == Mode::Ecb) {
            for (size_t i = 0; i < data.size(); i += 8) mbedtls_des_crypt_ecb(&des, &data[i], &out[i]);
        } else if (!data.empty()) {
            mbedtls_des_crypt_cbc(&des, MBEDTLS_DES_ENCRYPT, data.size(), iv.data(), data.data(), out.data());
        }
        mbedtls_des_free(&des);
        return out;
    }
    mbedtls_des3_context des3;
    mbedtls_des3_init(&des3);
    if (key.size() == 16)
        mbedtls_des3_set2key_enc(&des3, key.data());
    else
        mbedtls_des3_set3key_enc(&des3, key.data());
    if (s.mode == Mode::Ecb) {
        for (size_t i = 0; i < data.size(); i += 8) mbedtls_des3_crypt_ecb(&des3, &data[i], &out[i]);
    } else if (!data.empty()) {
        mbedtls_des3_crypt_cbc(&des3, MBEDTLS_DES_ENCRYPT, data.size(), iv.data(), data.data(), out.data());
    }
    mbedtls_des3_free(&des3);
    return out;
}

Bytes referenceRc4(const Bytes& key, const Bytes& input) {
    mbedtls_arc4_context rc4;
    mbedtls_arc4_init(&rc4);
    mbedtls_arc4_setup(&rc4, key.data(), static_cast<unsigned>(key.size()));
    Bytes out(input.size());
    if (!input.empty()) mbedtls_arc4_crypt(&rc4, input.size(), input.data(), out.data());
    mbedtls_arc4_free(&rc4);
    return out;
}

Bytes reference(const Setting& s, const Bytes& key, const Bytes& iv, const Bytes& input) {
    if (s.mode == Mode::Stream) return referenceRc4(key, input);
    Bytes out =
        s.mechanism >= CKM_AES_ECB ? referenceAes(s, key, iv, input) : referenceDes(s, key, iv, input);
    if (s.mode != Mode::Mac) return out;
    const size_t block = blockOf(s);
    // The MAC is the first half of the last CBC block: bytes 0 to 7 of 16 for AES, 0 to 3 of 8 for
    // DES. The zero fill guarantees that at least one block exists here.
    return Bytes(out.end() - block, out.end() - block / 2);
}

// Feeds the message in the given pieces and stops at the first call that fails, so the outcome
// carries that call's result code.
Outcome runMac(const Setting& s, const Bytes& key, const Bytes& iv, const Bytes& input,
               const std::vector<size_t>& pieces) {
    Outcome out;
    SK_CONTEXT ctx{};
    out.rv = SK_SignInit(&ctx, s.mechanism, key.data(), key.size());
    if (out.rv != CKR_OK) return out;
    // SK_SignInit has no IV parameter, so the starting chain value is written into the context
    // before the first Update. The IV is one block long here.
    std::memcpy(ctx.chain, iv.data(), iv.size());
    size_t offset = 0;
    for (size_t piece : pieces) {
        // Pieces are random and may add up to more than the message, so each is cut to what
        // remains. For 50 bytes and pieces 39 and 30, the calls get 39, 11 and then 0 bytes.
        piece = std::min(piece, input.size() - offset);
        out.rv = SK_SignUpdate(&ctx, input.data() + offset, piece);
        if (out.rv != CKR_OK) return out;
        offset += piece;
    }
    out.rv = SK_SignUpdate(&ctx, input.data() + offset, input.size() - offset);
    if (out.rv != CKR_OK) return out;
    uint64_t room = 0;
    // A null output asks for the length first; the second call then writes into a buffer of
    // exactly that size.
    out.rv = SK_SignFinal(&ctx, nullptr, &room);
    out.output.resize(room);
    if (out.rv == CKR_OK) out.rv = SK_SignFinal(&ctx, out.output.data(), &room);
    return out;
}

// Labels must stay distinct, since gtest rejects duplicate test names within a suite.
const Setting kSettings[] = {
    {"AES128_ECB", CKM_AES_ECB, 16, Mode::Ecb},
    {"AES192_ECB", CKM_AES_ECB, 24, Mode::Ecb},
    {"AES256_ECB", CKM_AES_ECB, 32, Mode::Ecb},
    {"AES128_CBC", CKM_AES_CBC, 16, Mode::Cbc},
    {"AES192_CBC", CKM_AES_CBC, 24, Mode::Cbc},
    {"AES256_CBC", CKM_AES_CBC, 32, Mode::Cbc},
    {"AES128_CBC_PAD", CKM_AES_CBC_PAD, 16, Mode::CbcPad},
    {"AES192_CBC_PAD", CKM_AES_CBC_PAD, 24, Mode::CbcPad},
    {"AES256_CBC_PAD", CKM_AES_CBC_PAD, 32, Mode::CbcPad},
    {"DES_ECB", CKM_DES_ECB, 8, Mode::Ecb},
    {"DES_CBC", CKM_DES_CBC, 8, Mode::Cbc},
    {"DES_CBC_PAD", CKM_DES_CBC_PAD, 8, Mode::CbcPad},
    {"DES_ECB_two_key", CKM_DES_ECB, 16, Mode::Ecb},
    {"DES_CBC_two_key", CKM_DES_CBC, 16, Mode::Cbc},
    {"DES3_ECB_single_key", CKM_DES3_ECB, 8, Mode::Ecb},
    {"DES3_CBC_single_key", CKM_DES3_CBC, 8, Mode::Cbc},
    {"DES3_ECB_two_key", CKM_DES3_ECB, 16, Mode::Ecb},
    {"DES3_ECB_three_key", CKM_DES3_ECB, 24, Mode::Ecb},
    {"DES3_CBC_two_key", CKM_DES3_CBC, 16, Mode::Cbc},
    {"DES3_CBC_three_key", CKM_DES3_CBC, 24, Mode::Cbc},
    {"DES3_CBC_PAD_two_key", CKM_DES3_CBC_PAD, 16, Mode::CbcPad},
    {"DES3_CBC_PAD_three_key", CKM_DES3_CBC_PAD, 24, Mode::CbcPad},
    {"RC4_short_key", CKM_RC4, 5, Mode::Stream},
    {"RC4_long_key", CKM_RC4, 256, Mode::Stream},
    {"DES_MAC", CKM_DES_MAC, 8, Mode::Mac},
    {"DES_MAC_GENERAL_two_key", CKM_DES_MAC_GENERAL, 16, Mode::Mac},
    {"DES3_MAC_three_key", CKM_DES3_MAC, 24, Mode::Mac},
    {"DES3_MAC_GENERAL", CKM_DES3_MAC_GENERAL, 24, Mode::Mac},
    {"AES_MAC_128", CKM_AES_MAC, 16, Mode::Mac},
    {"AES_MAC_GENERAL_256", CKM_AES_MAC_GENERAL, 32, Mode::Mac},
};

class AgainstReference : public ::testing::TestWithParam<Setting> {};

TEST_P(AgainstReference, RandomOperationsMatchAndDecryptBack) {
    const Setting& s = GetParam();
    const size_t block = blockOf(s);
    // The seed depends on mechanism and key length, so a failing round comes back on every run.
    // The standard fixes the output of mt19937, and taking remainders avoids the library-dependent
    // distributions. Reordering the draws below changes all later data.
    std::mt19937 rng(20240611u + static_cast<unsigned>(s.mechanism) * 31u +
                     static_cast<unsigned>(s.keyLength));
    auto randomBytes = [&](size_t n) {
        Bytes out(n);
        for (auto& b : out) b = static_cast<unsigned char>(rng());
        return out;
    };
    for (int round = 0; round < 40; ++round) {
        const Bytes key = randomBytes(s.keyLength);
        const Bytes iv = randomBytes(s.mode == Mode::Stream ? 0 : block);
        const bool whole = s.mode == Mode::Ecb || s.mode == Mode::Cbc;
        // Unpadded block modes need whole blocks, 0 to 6 of them; the others get 0 to 99 bytes.
        // Both ranges include the empty message.
        const size_t length = whole ? block * (rng() % 7) : rng() % 100;
        const Bytes plain = randomBytes(length);
        std::vector<size_t> pieces(rng() % 5);
        for (auto& piece : pieces) piece = rng() % 40;
        SCOPED_TRACE("round " + std::to_string(round) + ", length " + std::to_string(length));

        const Bytes expected = reference(s, key, iv, plain);
        if (s.mode == Mode::Mac) {
            Outcome mac = runMac(s, key, iv, plain, pieces);
            ASSERT_EQ(mac.rv, CKR_OK);
            EXPECT_EQ(toHex(mac.output), toHex(expected));
            continue;
        }
        Outcome encrypted = runEngine(false, s.mechanism, key, iv, plain, pieces);
        ASSERT_EQ(encrypted.rv, CKR_OK);
        EXPECT_EQ(toHex(encrypted.output), toHex(expected));
        // Decryption reuses the same split on the ciphertext, which is longer than the plaintext
        // when padded, so the cuts fall at other distances from the end.
        Outcome decrypted = runEngine(true, s.mechanism, key, iv, encrypted.output, pieces);
        ASSERT_EQ(decrypted.rv, CKR_OK);
        EXPECT_EQ(toHex(decrypted.output), toHex(plain));
    }
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, AgainstReference, ::testing::ValuesIn(kSettings), labelName);

}  // namespace

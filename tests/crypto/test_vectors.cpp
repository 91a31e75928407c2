// Known-answer vectors from the published standards: FIPS 197 appendix C,
// NIST SP 800-38A (ECB, CBC), FIPS 46-3 / NIST DES tests, NIST SP 800-67
// (triple DES) and RFC 6229 (RC4).
#include <gtest/gtest.h>

#include "console_expect.h"
#include "engine_runner.h"

using namespace crypto_test;
using namespace korvidane_test;

namespace {

struct BlockVector {
    const char* label;
    uint64_t mechanism;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

const char* const kSp800_38aPlain =
    "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
    "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710";
const char* const kSp800_38aIv = "000102030405060708090A0B0C0D0E0F";
const char* const kAes128Key = "2B7E151628AED2A6ABF7158809CF4F3C";
const char* const kAes192Key = "8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B";
const char* const kAes256Key = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
const char* const kSp800_67Key = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";

const BlockVector kBlockVectors[] = {
    {"FIPS197_C1_AES128", CKM_AES_ECB, "000102030405060708090A0B0C0D0E0F", "",
     "00112233445566778899AABBCCDDEEFF", "69C4E0D86A7B0430D8CDB78070B4C55A"},
    {"FIPS197_C2_AES192", CKM_AES_ECB, "000102030405060708090A0B0C0D0E0F1011121314151617", "",
     "00112233445566778899AABBCCDDEEFF", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
    {"FIPS197_C3_AES256", CKM_AES_ECB, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "",
     "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
    {"SP800_38A_ECB_AES128", CKM_AES_ECB, kAes128Key, "", kSp800_38aPlain,
     "3AD77BB40D7A3660A89ECAF32466EF97F5D3D58503B9699DE785895A96FDBAAF"
     "43B1CD7F598ECE23881B00E3ED0306887B0C785E27E8AD3F8223207104725DD4"},
    {"SP800_38A_ECB_AES192", CKM_AES_ECB, kAes192Key, "", kSp800_38aPlain,
     "BD334F1D6E45F25FF712A214571FA5CC974104846D0AD3AD7734ECB3ECEE4EEF"
     "EF7AFD2270E2E60ADCE0BA2FACE6444E9A4B41BA738D6C72FB16691603C18E0E"},
    {"SP800_38A_ECB_AES256", CKM_AES_ECB, kAes256Key, "", kSp800_38aPlain,
     "F3EED1BDB5D2A03C064B5A7E3DB181F8591CCB10D410ED26DC5BA74A31362870"
     "B6ED21B99CA6F4F9F153E7B1BEAFED1D23304B7A39F9F3FF067D8D8F9E24ECC7"},
    {"SP800_38A_CBC_AES128", CKM_AES_CBC, kAes128Key, kSp800_38aIv, kSp800_38aPlain,
     "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2"
     "73BED6B8E3C1743B7116E69E222295163FF1CAA1681FAC09120ECA307586E1A7"},
    {"SP800_38A_CBC_AES192", CKM_AES_CBC, kAes192Key, kSp800_38aIv, kSp800_38aPlain,
     "4F021DB243BC633D7178183A9FA071E8B4D9ADA9AD7DEDF4E5E738763F69145A"
     "571B242012FB7AE07FA9BAAC3DF102E008B0E27988598881D920A9E64F5615CD"},
    {"SP800_38A_CBC_AES256", CKM_AES_CBC, kAes256Key, kSp800_38aIv, kSp800_38aPlain,
     "F58C4C04D6E5F1BA779EABFB5F7BFBD69CFC4E967EDB808D679F777BC6702C7D"
     "39F23369A9D9BACFA530E26304231461B2EB05E2C39BE9FCDA6C19078C6A9D1B"},
    {"DES_worked_example", CKM_DES_ECB, "133457799BBCDFF1", "", "0123456789ABCDEF", "85E813540F0AB405"},
    {"DES_variable_plaintext_bit1", CKM_DES_ECB, "0101010101010101", "", "95F8A5E5DD31D900",
     "8000000000000000"},
    {"DES_variable_key_bit1", CKM_DES_ECB, "8001010101010101", "", "0000000000000000", "95A8D72813DAA94D"},
    {"DES3_number_with_8_byte_key_is_single_DES", CKM_DES3_ECB, "133457799BBCDFF1", "", "0123456789ABCDEF",
     "85E813540F0AB405"},
    // The example's plaintext really reads "The qufck brown fox jump".
    {"SP800_67_three_key_TDEA", CKM_DES3_ECB, kSp800_67Key, "",
     "5468652071756663"
     "6B2062726F776E20"
     "666F78206A756D70",
     "A826FD8CE53B855F"
     "CCE21C8112256FE6"
     "68D5C05DD9B6B900"},
    {"SP800_67_three_key_TDEA_under_DES_number", CKM_DES_ECB, kSp800_67Key, "",
     "5468652071756663"
     "6B2062726F776E20"
     "666F78206A756D70",
     "A826FD8CE53B855F"
     "CCE21C8112256FE6"
     "68D5C05DD9B6B900"},
};

class BlockVectors : public ::testing::TestWithParam<BlockVector> {};

TEST_P(BlockVectors, EncryptGivesTheCiphertextAndDecryptGivesThePlaintext) {
    const BlockVector& v = GetParam();
    Outcome encrypted = runEngine(false, v.mechanism, fromHex(v.key), fromHex(v.iv), fromHex(v.plain));
    ASSERT_EQ(encrypted.rv, CKR_OK);
    EXPECT_EQ(toHex(encrypted.output), v.cipher);
    Outcome decrypted = runEngine(true, v.mechanism, fromHex(v.key), fromHex(v.iv), fromHex(v.cipher));
    ASSERT_EQ(decrypted.rv, CKR_OK);
    EXPECT_EQ(toHex(decrypted.output), v.plain);
}

INSTANTIATE_TEST_SUITE_P(Standards, BlockVectors, ::testing::ValuesIn(kBlockVectors), labelName);

struct StreamVector {
    const char* label;
    const char* key;
    size_t offset;
    const char* keyStream;
};

const StreamVector kStreamVectors[] = {
    {"Key40_offset0", "0102030405", 0, "B2396305F03DC027CCC3524A0A1118A8"},
    {"Key40_offset16", "0102030405", 16, "6982944F18FC82D589C403A47A0D0919"},
    {"Key40_offset240", "0102030405", 240, "28CB1132C96CE286421DCAADB8B69EAE"},
    {"Key40_offset256", "0102030405", 256, "1CFCF62B03EDDB641D77DFCF7F8D8C93"},
    {"Key64_offset0", "0102030405060708", 0, "97AB8A1BF0AFB96132F2F67258DA15A8"},
    {"Key64_offset16", "0102030405060708", 16, "8263EFDB45C4A18684EF87E6B19E5B09"},
    {"Key128_offset0", "0102030405060708090A0B0C0D0E0F10", 0, "9AC7CC9A609D1EF7B2932899CDE41B97"},
    {"Key128_offset256", "0102030405060708090A0B0C0D0E0F10", 256, "D39D566BC6BCE3010768151549F3873F"},
};

class StreamVectors : public ::testing::TestWithParam<StreamVector> {};

// Zero bytes encrypt to the key stream itself; the stream is cut into
// uneven Updates to show that the state carries across calls.
TEST_P(StreamVectors, ZeroInputGivesTheKeyStream) {
    const StreamVector& v = GetParam();
    Bytes zeros(v.offset + 16, 0);
    Outcome out = runEngine(false, CKM_RC4, fromHex(v.key), {}, zeros, {7, 0, 100});
    ASSERT_EQ(out.rv, CKR_OK);
    ASSERT_EQ(out.output.size(), zeros.size());
    EXPECT_EQ(toHex(out.output.data() + v.offset, 16), v.keyStream);
}

INSTANTIATE_TEST_SUITE_P(Rfc6229, StreamVectors, ::testing::ValuesIn(kStreamVectors), labelName);

}  // namespace

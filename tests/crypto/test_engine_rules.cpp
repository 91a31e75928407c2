// The engine's contract beyond the ciphers themselves: result codes of every
// refusal, size queries, buffering and hold-back, padding checks and the
// lines a short final block prints.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include "console_expect.h"
#include "engine_runner.h"

using namespace crypto_test;
using namespace korvidane_test;

namespace {

// The 32-byte length selects AES-256. Tests that need a shorter key either pass a smaller length
// with this buffer or build one with keyOf.
const Bytes kKey32 = fromHex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4");
// Long enough for the largest block; prepared copies just the first ivLength bytes of it for the
// mechanism at hand.
const Bytes kIv16 = fromHex("000102030405060708090A0B0C0D0E0F");

// Looks at each byte of the structure rather than at named fields, so key schedule, chain value or
// buffered data left behind after a Final would be noticed.
bool isZeroFilled(const SK_CONTEXT& ctx) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Compares the whole structure, so a refused call that changed the chain, the buffer or a counter
// fails the test even if the visible fields agree.
bool sameContext(const SK_CONTEXT& a, const SK_CONTEXT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Starts at 0x31 and steps by 7, giving 31, 38, 3F and so on. The three 8-byte parts of a 24-byte
// key thus differ, and triple DES does not collapse into single DES.
Bytes keyOf(size_t length) {
    Bytes key(length);
    for (size_t i = 0; i < length; ++i) key[i] = static_cast<unsigned char>(0x31 + 7 * i);
    return key;
}

// A context after Init (IV stored) and, when feed > 0, one Update of feed bytes.
SK_CONTEXT prepared(uint64_t mechanism, bool decrypt, size_t feed) {
    SK_CONTEXT ctx{};
    // Every DES and DES3 number gets a 24-byte key and every AES number 32 bytes; the tests built
    // on this helper care about block size and padding, not about key length.
    const size_t keyLength = mechanism == CKM_RC4 ? 5 : mechanism >= CKM_AES_ECB ? 32 : 24;
    const Bytes key = keyOf(keyLength);
    uint64_t rv = (decrypt ? SK_DecryptInit : SK_EncryptInit)(&ctx, mechanism, key.data(), key.size());
    // EXPECT rather than ASSERT, because the gtest ASSERT macros return without a value and cannot
    // be used in a function that returns a context.
    EXPECT_EQ(rv, CKR_OK);
    // The Init calls take no IV, so the caller stores it in the context itself, after Init and
    // before any data is fed.
    std::memcpy(ctx.chain, kIv16.data(), ivLength(mechanism));
    if (feed > 0) {
        Bytes input(feed, 0x5A), output(feed + 16);
        uint64_t room = output.size();
        rv = (decrypt ? SK_DecryptUpdate : SK_EncryptUpdate)(&ctx, input.data(), feed, output.data(), &room);
        EXPECT_EQ(rv, CKR_OK);
    }
    return ctx;
}

// ---------------------------------------------------------------------------
// Init
// ---------------------------------------------------------------------------

struct InitCase {
    const char* label;
    bool decrypt;
    uint64_t mechanism;
    size_t keyLength;
    uint64_t rv;
    // A wrong key length leaves the requested number in the context, whereas an invalid mechanism
    // leaves 0.
    uint64_t mechanismAfter;
    uint64_t blockSize;
    // For AES this is 4 * (rounds + 1): 44, 52 and 60 for 10, 12 and 14 rounds. For DES it is 32
    // for each 8 bytes of key, so 16 bytes give 64 and 24 bytes give 96, even under a single-DES
    // number.
    uint64_t scheduleSize;
    // Set to 1 just when decrypting with padding: the last whole block must wait for Final, since
    // it may contain the padding. Encryption and unpadded decryption can release each block at
    // once.
    uint64_t holdBack;
};

// The refusals come first, with sizes left at 0. MAC numbers belong to SK_SignInit and are refused
// by both cipher Inits as invalid mechanisms, even with a key length that would fit.
const InitCase kInitCases[] = {
    {"AES_padded_with_15_byte_key_is_too_short", false, CKM_AES_CBC_PAD, 15, CKR_KEY_SIZE_RANGE,
     CKM_AES_CBC_PAD, 0, 0, 0},
    {"AES_key_of_20_bytes_is_refused", false, CKM_AES_CBC, 20, CKR_KEY_SIZE_RANGE, CKM_AES_CBC, 0, 0, 0},
    {"AES_key_of_33_bytes_is_refused", true, CKM_AES_ECB, 33, CKR_KEY_SIZE_RANGE, CKM_AES_ECB, 0, 0, 0},
    {"DES_key_of_7_bytes_is_too_short", false, CKM_DES_ECB, 7, CKR_KEY_SIZE_RANGE, CKM_DES_ECB, 0, 0, 0},
    {"DES_key_of_12_bytes_is_refused", true, CKM_DES_CBC, 12, CKR_KEY_SIZE_RANGE, CKM_DES_CBC, 0, 0, 0},
    {"DES3_key_of_32_bytes_is_refused", false, CKM_DES3_ECB, 32, CKR_KEY_SIZE_RANGE, CKM_DES3_ECB, 0, 0, 0},
    {"RC4_empty_key_is_refused", false, CKM_RC4, 0, CKR_KEY_SIZE_RANGE, CKM_RC4, 0, 0, 0},
    {"AES_MAC_number_is_no_cipher", false, CKM_AES_MAC, 32, CKR_MECHANISM_INVALID, 0, 0, 0, 0},
    {"DES3_MAC_GENERAL_is_no_cipher", true, CKM_DES3_MAC_GENERAL, 24, CKR_MECHANISM_INVALID, 0, 0, 0, 0},
    {"unknown_mechanism_is_cleared", false, 0x1086, 32, CKR_MECHANISM_INVALID, 0, 0, 0, 0},
    {"AES128_decrypt_unpadded", true, CKM_AES_CBC, 16, CKR_OK, CKM_AES_CBC, 16, 44, 0},
    {"AES192_encrypt_padded_holds_nothing_back", false, CKM_AES_CBC_PAD, 24, CKR_OK, CKM_AES_CBC_PAD, 16, 52,
     0},
    {"AES256_decrypt_padded_holds_back", true, CKM_AES_CBC_PAD, 32, CKR_OK, CKM_AES_CBC_PAD, 16, 60, 1},
    {"DES_decrypt_padded_holds_back", true, CKM_DES_CBC_PAD, 8, CKR_OK, CKM_DES_CBC_PAD, 8, 32, 1},
    {"DES_number_with_two_key_triple_DES", false, CKM_DES_CBC, 16, CKR_OK, CKM_DES_CBC, 8, 64, 0},
    {"DES3_decrypt_padded_three_keys", true, CKM_DES3_CBC_PAD, 24, CKR_OK, CKM_DES3_CBC_PAD, 8, 96, 1},
    {"DES3_decrypt_unpadded_holds_nothing_back", true, CKM_DES3_ECB, 24, CKR_OK, CKM_DES3_ECB, 8, 96, 0},
    {"RC4_state", true, CKM_RC4, 1, CKR_OK, CKM_RC4, 1, 65, 0},
};

class InitRules : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitRules, ResultAndContextFields) {
    const InitCase& c = GetParam();
    // One byte more than needed, so that data() is not null in the row with key length 0. A null
    // key would give CKR_ARGUMENTS_BAD and hide the key size check; the call still passes the
    // row's own length.
    const Bytes key = keyOf(c.keyLength + 1);
    SK_CONTEXT ctx{};
    EXPECT_EQ((c.decrypt ? SK_DecryptInit : SK_EncryptInit)(&ctx, c.mechanism, key.data(), c.keyLength),
              c.rv);
    EXPECT_EQ(ctx.mechanism, c.mechanismAfter);
    EXPECT_EQ(ctx.blockSize, c.blockSize);
    EXPECT_EQ(ctx.scheduleSize, c.scheduleSize);
    EXPECT_EQ(ctx.holdBack, c.holdBack);
    EXPECT_EQ(ctx.Buse, 0u);
}

INSTANTIATE_TEST_SUITE_P(Engine, InitRules, ::testing::ValuesIn(kInitCases), labelName);

TEST(InitArguments, NullContextOrKeyIsRefused) {
    SK_CONTEXT ctx{};
    EXPECT_EQ(SK_EncryptInit(nullptr, CKM_AES_CBC_PAD, kKey32.data(), 32), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(SK_DecryptInit(&ctx, CKM_AES_CBC_PAD, nullptr, 32), CKR_ARGUMENTS_BAD);
    // The refusal for a null key leaves the context without a block size.
    EXPECT_EQ(ctx.blockSize, 0u);
}

// ---------------------------------------------------------------------------
// Update arguments
// ---------------------------------------------------------------------------

enum class Fault { NullContext, NullRoom, ZeroLength, NullInput, NotInitialised, MacContext };

struct UpdateCase {
    const char* label;
    Fault fault;
    uint64_t rv;
};

const UpdateCase kUpdateCases[] = {
    {"null_context", Fault::NullContext, CKR_ARGUMENTS_BAD},
    {"null_output_length", Fault::NullRoom, CKR_ARGUMENTS_BAD},
    {"zero_length_succeeds_with_nothing", Fault::ZeroLength, CKR_OK},
    {"null_input_with_a_length", Fault::NullInput, CKR_DATA_INVALID},
    {"context_not_initialised", Fault::NotInitialised, CKR_OPERATION_NOT_INITIALIZED},
    {"context_set_up_for_the_MAC", Fault::MacContext, CKR_OPERATION_NOT_INITIALIZED},
};

// Each case is combined with a bool for the direction, because both Updates must give the same
// result for the same fault.
class UpdateArguments : public ::testing::TestWithParam<std::tuple<UpdateCase, bool>> {};

TEST_P(UpdateArguments, GiveTheirResult) {
    const UpdateCase& c = std::get<0>(GetParam());
    const bool decrypt = std::get<1>(GetParam());
    auto update = decrypt ? SK_DecryptUpdate : SK_EncryptUpdate;
    // The zero-length case runs on a context that was never initialised and still expects CKR_OK,
    // so an empty Update has to return before the context is examined.
    SK_CONTEXT ctx = c.fault == Fault::NotInitialised || c.fault == Fault::ZeroLength
                         ? SK_CONTEXT{}
                         : prepared(CKM_AES_CBC_PAD, decrypt, 0);
    if (c.fault == Fault::MacContext) {
        // The context must be zeroed before SK_SignInit, which answers CKR_OPERATION_ACTIVE for
        // one already set up for a cipher.
        ctx = SK_CONTEXT{};
        ASSERT_EQ(SK_SignInit(&ctx, CKM_AES_MAC, kKey32.data(), 32), CKR_OK);
    }
    Bytes input(32, 1), output(64);
    // Starts at a value no case would report, so the 0 expected for an empty Update must have been
    // written by the call.
    uint64_t room = 77;
    uint64_t rv = update(c.fault == Fault::NullContext ? nullptr : &ctx,
                         c.fault == Fault::NullInput ? nullptr : input.data(),
                         c.fault == Fault::ZeroLength ? 0 : input.size(), output.data(),
                         c.fault == Fault::NullRoom ? nullptr : &room);
    EXPECT_EQ(rv, c.rv);
    if (c.fault == Fault::ZeroLength) {
        EXPECT_EQ(room, 0u);
    }
    EXPECT_EQ(ctx.Buse, 0u);
}

INSTANTIATE_TEST_SUITE_P(Engine, UpdateArguments,
                         ::testing::Combine(::testing::ValuesIn(kUpdateCases), ::testing::Bool()),
                         [](const auto& info) {
                             // The direction is added to the label because every case runs twice
                             // and the names must be unique.
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "_decrypt" : "_encrypt");
                         });

// ---------------------------------------------------------------------------
// Output sizes of Update
// ---------------------------------------------------------------------------

struct SizeCase {
    const char* label;
    uint64_t mechanism;
    bool decrypt;
    size_t buffered;  // bytes fed by an earlier Update
    size_t length;
    // Bytes that Update writes and reports. Normally this is all whole blocks in buffered plus
    // length: 10 + 6 gives 16. Padded decryption keeps the last whole block unless more bytes
    // follow it: 32 gives 16, 16 + 1 gives 16, and 5 + 11 with block 8 gives 8.
    uint64_t size;
};

const SizeCase kSizeCases[] = {
    {"AES_whole_blocks_of_20_bytes", CKM_AES_CBC, false, 0, 20, 16},
    {"AES_buffered_10_plus_6_complete_a_block", CKM_AES_ECB, false, 10, 6, 16},
    {"AES_padded_encrypt_writes_every_whole_block", CKM_AES_CBC_PAD, false, 0, 32, 32},
    {"AES_padded_decrypt_keeps_the_last_block", CKM_AES_CBC_PAD, true, 0, 32, 16},
    {"AES_padded_decrypt_of_one_block_writes_nothing", CKM_AES_CBC_PAD, true, 0, 16, 0},
    {"AES_padded_decrypt_releases_the_held_block", CKM_AES_CBC_PAD, true, 16, 1, 16},
    {"AES_unpadded_decrypt_writes_every_block", CKM_AES_CBC, true, 0, 32, 32},
    {"DES_7_bytes_make_no_block", CKM_DES_ECB, false, 0, 7, 0},
    {"DES_padded_decrypt_of_24_bytes", CKM_DES_CBC_PAD, true, 0, 24, 16},
    {"DES3_padded_decrypt_after_5_buffered_keeps_a_whole_block", CKM_DES3_CBC_PAD, true, 5, 11, 8},
    {"RC4_writes_every_byte", CKM_RC4, false, 0, 5, 5},
};

class UpdateSizes : public ::testing::TestWithParam<SizeCase> {};

// The same input is offered three times: as a size query, with one byte too little room, and with
// exact room. That works just because the first two calls leave the context as it was.
TEST_P(UpdateSizes, QueryAndTooSmallRoomReportTheSizeAndConsumeNothing) {
    const SizeCase& c = GetParam();
    auto update = c.decrypt ? SK_DecryptUpdate : SK_EncryptUpdate;
    SK_CONTEXT ctx = prepared(c.mechanism, c.decrypt, c.buffered);
    const SK_CONTEXT before = ctx;
    // The output is larger than the reported size and filled with 0xEE, so the byte right after
    // the result exists even for size 0 and shows an overrun.
    Bytes input(c.length, 0x33), output(c.size + 16, 0xEE);

    uint64_t room = 12345;
    EXPECT_EQ(update(&ctx, input.data(), input.size(), nullptr, &room), CKR_OK);
    EXPECT_EQ(room, c.size);
    EXPECT_TRUE(sameContext(ctx, before));

    // With size 0 there is no smaller room to try, and size - 1 would wrap round to the largest
    // 64-bit value.
    if (c.size > 0) {
        room = c.size - 1;
        EXPECT_EQ(update(&ctx, input.data(), input.size(), output.data(), &room), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(room, c.size);
        EXPECT_TRUE(sameContext(ctx, before));
    }

    room = c.size;
    EXPECT_EQ(update(&ctx, input.data(), input.size(), output.data(), &room), CKR_OK);
    EXPECT_EQ(room, c.size);
    EXPECT_EQ(output[c.size], 0xEE) << "wrote past the reported size";
    const uint64_t b = ctx.blockSize;
    // What went in and did not come out must still be buffered. This holds because no row's
    // earlier Update produced output. For 5 + 11 bytes of padded DES3 decryption it gives 16 - 8 =
    // 8.
    const uint64_t expectedBuse = c.mechanism == CKM_RC4 ? 0 : c.buffered + c.length - c.size;
    EXPECT_EQ(ctx.Buse, expectedBuse);
    // A full block is allowed in the buffer, not merely less than one, because padded decryption
    // holds back a complete block.
    EXPECT_LE(ctx.Buse, b);
}

INSTANTIATE_TEST_SUITE_P(Engine, UpdateSizes, ::testing::ValuesIn(kSizeCases), labelName);

// ---------------------------------------------------------------------------
// Finals
// ---------------------------------------------------------------------------

struct FinalCase {
    const char* label;
    uint64_t mechanism;  // 0: a context that was never initialised
    bool decrypt;
    size_t fed;
    bool nullOutput;
    uint64_t room;
    uint64_t rv;
    // The value of room after the call: the needed size on a query or a too small buffer, the
    // bytes written on success, and the caller's own value for the other refusals.
    uint64_t roomAfter;
};

// Left-over bytes without padding give CKR_DATA_LEN_RANGE in both directions. The padded decrypt
// rows end at the size query and the small room: these answer with a whole block, since how much
// the padding removes is not reported before the block is written out.
const FinalCase kFinalCases[] = {
    {"unpadded_encrypt_with_bytes_left", CKM_AES_CBC, false, 5, false, 16, CKR_DATA_LEN_RANGE, 16},
    {"unpadded_decrypt_with_bytes_left", CKM_DES_ECB, true, 3, false, 16, CKR_DATA_LEN_RANGE, 16},
    {"unpadded_encrypt_with_empty_buffer", CKM_AES_ECB, false, 16, false, 16, CKR_OK, 0},
    {"unpadded_size_query_reports_nothing_and_keeps_the_context", CKM_AES_CBC, true, 16, true, 16, CKR_OK, 0},
    {"RC4_ends_with_nothing", CKM_RC4, false, 5, false, 16, CKR_OK, 0},
    {"padded_encrypt_size_query", CKM_AES_CBC_PAD, false, 5, true, 0, CKR_OK, 16},
    {"padded_encrypt_room_too_small", CKM_AES_CBC_PAD, false, 5, false, 15, CKR_BUFFER_TOO_SMALL, 16},
    {"padded_encrypt_writes_one_block", CKM_DES3_CBC_PAD, false, 13, false, 8, CKR_OK, 8},
    {"padded_decrypt_size_query", CKM_DES_CBC_PAD, true, 8, true, 0, CKR_OK, 8},
    {"padded_decrypt_room_too_small", CKM_DES3_CBC_PAD, true, 8, false, 7, CKR_BUFFER_TOO_SMALL, 8},
    {"context_not_initialised", 0, false, 0, false, 16, CKR_OPERATION_NOT_INITIALIZED, 16},
    {"decrypt_context_not_initialised", 0, true, 0, false, 16, CKR_OPERATION_NOT_INITIALIZED, 16},
};

class FinalRules : public ::testing::TestWithParam<FinalCase> {};

TEST_P(FinalRules, ResultRoomAndContext) {
    const FinalCase& c = GetParam();
    SK_CONTEXT ctx = c.mechanism == 0 ? SK_CONTEXT{} : prepared(c.mechanism, c.decrypt, c.fed);
    const SK_CONTEXT before = ctx;
    Bytes output(32);
    uint64_t room = c.room;
    EXPECT_EQ(
        (c.decrypt ? SK_DecryptFinal : SK_EncryptFinal)(&ctx, c.nullOutput ? nullptr : output.data(), &room),
        c.rv);
    EXPECT_EQ(room, c.roomAfter);
    // Only a successful call that had an output buffer ends the operation. A size query also
    // returns CKR_OK but must keep the context, or the real Final after it would fail.
    if (c.rv == CKR_OK && !c.nullOutput) {
        EXPECT_TRUE(isZeroFilled(ctx)) << "a successful Final clears the context";
    } else {
        EXPECT_TRUE(sameContext(ctx, before)) << "a refused Final keeps the context";
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, FinalRules, ::testing::ValuesIn(kFinalCases), labelName);

TEST(FinalArguments, NullContextOrRoomIsRefused) {
    SK_CONTEXT ctx = prepared(CKM_AES_CBC_PAD, true, 16);
    unsigned char out[16];
    uint64_t room = 16;
    EXPECT_EQ(SK_EncryptFinal(nullptr, out, &room), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(SK_DecryptFinal(&ctx, out, nullptr), CKR_ARGUMENTS_BAD);
    // The 16 bytes fed earlier are one held block, and it is still there after the refusal, so the
    // caller can call Final again with proper arguments.
    EXPECT_EQ(ctx.Buse, 16u);
}

// The last plaintext block as the caller would have encrypted it: CBC
// without padding under the test key and IV, then decrypted with padding.
struct PaddingCase {
    const char* label;
    const char* lastBlock;
    uint64_t rv;
    const char* plain;  // what Final writes on success
};

// The last byte n says how many bytes to remove, and the last n bytes must all equal n. In 03 03
// 02 the final 02 covers two bytes, and the 03 before it disagrees. A last byte of 0 is accepted
// and removes nothing, so all 16 bytes come out; 17 exceeds the block and is refused.
const PaddingCase kPaddingCases[] = {
    {"pad_byte_17_is_beyond_the_block", "00112233445566778899AABBCCDDEE11", CKR_ENCRYPTED_DATA_INVALID, ""},
    {"pad_bytes_03_03_02_disagree", "00112233445566778899AABBCC030302", CKR_ENCRYPTED_DATA_INVALID, ""},
    {"pad_bytes_02_02_remove_two", "00112233445566778899AABBCCDD0202", CKR_OK,
     "00112233445566778899AABBCCDD"},
    {"pad_byte_0_removes_nothing", "00112233445566778899AABBCCDDEE00", CKR_OK,
     "00112233445566778899AABBCCDDEE00"},
    {"whole_padding_block_leaves_nothing", "10101010101010101010101010101010", CKR_OK, ""},
    {"pad_byte_16_with_one_wrong_byte", "10101010101010101010101010100F10", CKR_ENCRYPTED_DATA_INVALID, ""},
};

class PaddingRules : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(PaddingRules, DecryptFinalChecksAndStripsThePadding) {
    const PaddingCase& c = GetParam();
    // Encrypting without padding yields exactly one block that decrypts to the chosen bytes, which
    // allows malformed padding that the padded mechanism would not produce.
    Outcome cipher = runEngine(false, CKM_AES_CBC, kKey32, kIv16, fromHex(c.lastBlock));
    ASSERT_EQ(cipher.rv, CKR_OK);

    SK_CONTEXT ctx{};
    ASSERT_EQ(SK_DecryptInit(&ctx, CKM_AES_CBC_PAD, kKey32.data(), 32), CKR_OK);
    std::memcpy(ctx.chain, kIv16.data(), 16);
    unsigned char out[40];
    std::memset(out, 0xEE, sizeof out);
    uint64_t room = sizeof out;
    ASSERT_EQ(SK_DecryptUpdate(&ctx, cipher.output.data(), 16, out, &room), CKR_OK);
    // The single block is held back, so Update reports 0 and the padding check is left entirely to
    // Final.
    ASSERT_EQ(room, 0u);
    room = sizeof out;
    const SK_CONTEXT before = ctx;
    EXPECT_EQ(SK_DecryptFinal(&ctx, out, &room), c.rv);
    if (c.rv != CKR_OK) {
        // The test blocks begin with 00 or 10, so plaintext written before the padding was
        // rejected would replace the 0xEE.
        EXPECT_EQ(out[0], 0xEE) << "a rejected block reaches the caller";
        EXPECT_TRUE(sameContext(ctx, before)) << "a refused Final keeps the context";
        return;
    }
    EXPECT_TRUE(isZeroFilled(ctx)) << "a successful Final clears the context";
    EXPECT_EQ(toHex(out, room), c.plain);
    // The byte after the result must be untouched, which shows that padding is not written and
    // then merely left out of the length. The 40-byte buffer leaves room for this check even when
    // all 16 bytes come out.
    EXPECT_EQ(out[room], 0xEE) << "padding bytes reach the caller";
}

INSTANTIATE_TEST_SUITE_P(Engine, PaddingRules, ::testing::ValuesIn(kPaddingCases), labelName);

struct ShortBlockCase {
    const char* label;
    uint64_t mechanism;
    size_t fed;
    const char* lines;
};

// The first number is what remains after whole blocks: 17 bytes release one 16-byte block and
// leave 1. The second is the block size of the mechanism.
const ShortBlockCase kShortBlockCases[] = {
    {"AES_after_15_bytes", CKM_AES_CBC_PAD, 15, "p->Buse: 15\nbufsize: 16\n"},
    {"AES_after_17_bytes", CKM_AES_CBC_PAD, 17, "p->Buse: 1\nbufsize: 16\n"},
    {"DES_after_5_bytes", CKM_DES_CBC_PAD, 5, "p->Buse: 5\nbufsize: 8\n"},
};

class ShortFinalBlock : public ::testing::TestWithParam<ShortBlockCase> {};

TEST_P(ShortFinalBlock, GivesLengthRangeAndPrintsTwoLines) {
    const ShortBlockCase& c = GetParam();
    SK_CONTEXT ctx = prepared(c.mechanism, true, c.fed);
    unsigned char out[16];
    uint64_t room = sizeof out;
    uint64_t rv = 0;
    // Capturing starts after prepared, so just the output of Final is compared. The result is kept
    // in rv and checked after take, because a gtest failure message also goes to stdout and would
    // otherwise mix with the expected lines.
    korvidane_test::StdoutCapture capture;
    rv = SK_DecryptFinal(&ctx, out, &room);
    EXPECT_EQ(capture.take(), c.lines);
    EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_LEN_RANGE);
}

INSTANTIATE_TEST_SUITE_P(Engine, ShortFinalBlock, ::testing::ValuesIn(kShortBlockCases), labelName);

TEST(PaddedEncryption, WholeBlockGetsAFullPaddingBlock) {
    const Bytes plain = fromHex("6BC1BEE22E409F96E93D7E117393172A");
    Outcome out = runEngine(false, CKM_AES_CBC_PAD, kKey32, kIv16, plain);
    ASSERT_EQ(out.rv, CKR_OK);
    // Must stop the test on a mismatch, as the code below reads the second 16 bytes of the output.
    ASSERT_EQ(out.output.size(), 32u);
    // Second block: E(first ciphertext block ^ sixteen bytes of 16).
    unsigned char mixed[16], expected[16];
    // A full padding block is sixteen bytes of 0x10, and CBC mixes it with the preceding
    // ciphertext block before encrypting. Plain ECB on the result therefore gives the expected
    // second block without using the engine.
    for (int i = 0; i < 16; ++i) mixed[i] = out.output[i] ^ 0x10;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, kKey32.data(), 256);
    mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, mixed, expected);
    mbedtls_aes_free(&aes);
    EXPECT_EQ(toHex(out.output.data() + 16, 16), toHex(expected, 16));
    EXPECT_EQ(toHex(out.output.data(), 16), "F58C4C04D6E5F1BA779EABFB5F7BFBD6");
}

// ---------------------------------------------------------------------------
// MAC, single blocks and the stream
// ---------------------------------------------------------------------------

// The contexts a call may be made on, set up afresh for each row.
struct CallContexts {
    // The body runs after all member initialisers, so mac is already zeroed here, as SK_SignInit
    // requires of a context it is to accept.
    CallContexts() { SK_SignInit(&mac, CKM_AES_MAC, kKey32.data(), 32); }
    SK_CONTEXT cipher = prepared(CKM_AES_CBC, false, 0);
    SK_CONTEXT mac{};
    SK_CONTEXT rc4 = prepared(CKM_RC4, false, 0);
    SK_CONTEXT empty{};
    unsigned char in[16] = {0};
    unsigned char out[16] = {};
    uint64_t room = sizeof out;
};

struct CallCase {
    const char* label;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer;
    // what they need comes through the contexts argument.
    uint64_t (*call)(CallContexts& c);
    uint64_t rv;
};

// Result codes differ between similar mistakes. A null input with a length is CKR_DATA_INVALID for
// SignUpdate but CKR_ARGUMENTS_BAD for EncryptStream, and a MAC context is
// CKR_OPERATION_NOT_INITIALIZED for EncryptFinal but CKR_MECHANISM_INVALID for DecryptBlock. A
// null input of length 0 is accepted by SignUpdate.
const CallCase kCallCases[] = {
    {"SignInit_on_a_context_in_use",
     [](CallContexts& c) { return SK_SignInit(&c.cipher, CKM_AES_MAC, kKey32.data(), 32); },
     CKR_OPERATION_ACTIVE},
    {"SignInit_with_a_cipher_number",
     [](CallContexts& c) { return SK_SignInit(&c.empty, CKM_AES_CBC_PAD, kKey32.data(), 32); },
     CKR_MECHANISM_INVALID},
    {"SignInit_with_a_short_key",
     [](CallContexts& c) { return SK_SignInit(&c.empty, CKM_DES_MAC, kKey32.data(), 7); },
     CKR_KEY_SIZE_RANGE},
    {"SignUpdate_on_a_cipher_context", [](CallContexts& c) { return SK_SignUpdate(&c.cipher, c.in, 16); },
     CKR_OPERATION_NOT_INITIALIZED},
    {"SignFinal_on_a_cipher_context", [](CallContexts& c) { return SK_SignFinal(&c.cipher, c.out, &c.room); },
     CKR_OPERATION_NOT_INITIALIZED},
    {"EncryptFinal_on_a_MAC_context", [](CallContexts& c) { return SK_EncryptFinal(&c.mac, c.out, &c.room); },
     CKR_OPERATION_NOT_INITIALIZED},
    {"DecryptBlock_on_a_MAC_context", [](CallContexts& c) { return SK_DecryptBlock(&c.mac, c.in, c.out); },
     CKR_MECHANISM_INVALID},
    {"EncryptBlock_with_null_output",
     [](CallContexts& c) { return SK_EncryptBlock(&c.cipher, c.in, nullptr); }, CKR_ARGUMENTS_BAD},
    {"EncryptBlock_uninitialised", [](CallContexts& c) { return SK_EncryptBlock(&c.empty, c.in, c.out); },
     CKR_OPERATION_NOT_INITIALIZED},
    {"EncryptBlock_on_RC4", [](CallContexts& c) { return SK_EncryptBlock(&c.rc4, c.in, c.out); },
     CKR_MECHANISM_INVALID},
    {"EncryptStream_on_AES", [](CallContexts& c) { return SK_EncryptStream(&c.cipher, c.in, 16, c.out); },
     CKR_MECHANISM_INVALID},
    {"EncryptStream_with_null_input",
     [](CallContexts& c) { return SK_EncryptStream(&c.rc4, nullptr, 16, c.out); }, CKR_ARGUMENTS_BAD},
    {"SignUpdate_with_null_input", [](CallContexts& c) { return SK_SignUpdate(&c.mac, nullptr, 16); },
     CKR_DATA_INVALID},
    {"SignUpdate_of_nothing", [](CallContexts& c) { return SK_SignUpdate(&c.mac, nullptr, 0); }, CKR_OK},
};

class CallRules : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallRules, GiveTheirResult) {
    // Built anew for each row, since a call such as SK_SignInit may change the context it is
    // given.
    CallContexts contexts;
    EXPECT_EQ(GetParam().call(contexts), GetParam().rv);
}

INSTANTIATE_TEST_SUITE_P(Engine, CallRules, ::testing::ValuesIn(kCallCases), labelName);

TEST(SignFinal, SizeQueryAndSmallRoom) {
    struct Row {
        const char* label;
        uint64_t mechanism;
        size_t keyLength;
        uint64_t macLength;
    };
    // Both the GENERAL and the plain mechanism give half a block, 8 bytes for AES and 4 for DES;
    // SK_SignInit has no parameter for another length.
    const Row rows[] = {{"AES", CKM_AES_MAC_GENERAL, 16, 8}, {"DES", CKM_DES3_MAC, 16, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SK_CONTEXT ctx{};
        const Bytes key = keyOf(row.keyLength);
        ASSERT_EQ(SK_SignInit(&ctx, row.mechanism, key.data(), key.size()), CKR_OK);
        EXPECT_EQ(ctx.macLength, row.macLength);
        uint64_t room = 99;
        EXPECT_EQ(SK_SignFinal(&ctx, nullptr, &room), CKR_OK);
        EXPECT_EQ(room, row.macLength);
        unsigned char out[8];
        room = row.macLength - 1;
        EXPECT_EQ(SK_SignFinal(&ctx, out, &room), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(room, row.macLength);
        // The MAC is half a block, so doubling it gives the block size. A cleared context would
        // show 0 here.
        EXPECT_EQ(ctx.blockSize, row.macLength * 2) << "a refused Final keeps the context";
    }
}

// One block through SK_EncryptBlock / SK_DecryptBlock follows the chaining
// of the context's mode (the SP 800-38A CBC example, first two blocks).
TEST(SingleBlocks, ChainThroughTheContext) {
    SK_CONTEXT enc{};
    SK_CONTEXT dec{};
    const Bytes key = fromHex("2B7E151628AED2A6ABF7158809CF4F3C");
    const Bytes plain = fromHex("6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51");
    ASSERT_EQ(SK_EncryptInit(&enc, CKM_AES_CBC, key.data(), 16), CKR_OK);
    ASSERT_EQ(SK_DecryptInit(&dec, CKM_AES_CBC, key.data(), 16), CKR_OK);
    std::memcpy(enc.chain, kIv16.data(), 16);
    std::memcpy(dec.chain, kIv16.data(), 16);
    unsigned char cipher[32], back[32];
    // The second call gets no IV or earlier ciphertext, so its result is right just when the first
    // call left its ciphertext block in the context as the next chain value.
    for (int b = 0; b < 2; ++b)
        ASSERT_EQ(SK_EncryptBlock(&enc, plain.data() + 16 * b, cipher + 16 * b), CKR_OK);
    EXPECT_EQ(toHex(cipher, 32), "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2");
    // In place, as a caller decrypting its own buffer would.
    std::memcpy(back, cipher, 32);
    // Writing the plaintext over the input destroys the ciphertext block that the next one is
    // mixed with, so SK_DecryptBlock must save it in the context before it writes.
    for (int b = 0; b < 2; ++b) ASSERT_EQ(SK_DecryptBlock(&dec, back + 16 * b, back + 16 * b), CKR_OK);
    EXPECT_EQ(toHex(back, 32), toHex(plain));
}

}  // namespace

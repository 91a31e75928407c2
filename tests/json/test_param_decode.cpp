// Decoding of request parameters by their companion flags, read through the
// text getter as the dispatcher reads them. Encrypted values are produced
// here with mbed TLS, the way a web page encrypts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "console_expect.h"
#include "crypto_test_support.h"
#include "free_watch.h"
#include "json.h"
#include "buffers.h"

using namespace crypto_test;
using namespace korvidane_test;

namespace {

// The first 32 characters run up to the exclamation mark, with 12 more behind them. The row
// secret_of_31_characters cuts it one short of those 32 and expects no decryption.
const std::string kSecret = "k3Y-0f-th3-p4g3_aNd-th3-s3rv1c3!tail ignored";
const std::string kSecretKey = "Korvidane_share_secret";

using Members = std::vector<std::pair<std::string, std::string>>;

// Owns the map for one test. Keep a single holder per map, since the destructor releases what it
// points to.
struct MapHolder {
    KorvidaneJsonMap* map;
    explicit MapHolder(const Members& members) : map(newKorvidaneJsonMap()) {
        for (const auto& [key, value] : members) addKorvidaneJsonMapUnit(map, key.c_str(), value.c_str());
    }
    ~MapHolder() { KorvidaneJsonFinal(map); }
};

// Owns a text returned by the getter or by fixParameter. It starts as null and is filled inside
// the console lambda, so the text outlives the capture.
struct Text {
    char* text;
    ~Text() { std::free(text); }
    bool isNull() const { return text == nullptr; }
    std::string str() const { return text ? text : "<null>"; }
};

// What a page sends, its hex digits in lower case if asked.
std::string pageEncrypt(const std::string& plain, const std::string& secret, bool lowerCase = false) {
    // The qualification matters: unqualified, the name would find this function first and recurse
    // without end.
    std::string hex = crypto_test::pageEncrypt(plain, secret);
    if (lowerCase)
        for (char& c : hex) c = static_cast<char>(std::tolower(c));
    return hex;
}

// ---------------------------------------------------------------------------
// Star, slash and Base64 flags
// ---------------------------------------------------------------------------

struct FlagCase {
    const char* label;
    std::string key;
    // Stored as the page sends it, so form escapes are undone before Base64: QUI%3D becomes QUI=,
    // which decodes to AB.
    std::string value;
    // The suffix _KorvidaneFlag has 14 characters. A key of 497 makes a name of exactly 511, which
    // fits whole; with 498 the name loses its last g and the lookup asks for _KorvidaneFla. At 600
    // the cut falls inside the key.
    Members companions;
    // Escaped quotes are undone after the flag's own decoding: say*"hi*" first becomes say\"hi\"
    // and then say"hi". Without a set flag the same escape stays.
    std::string result;
};

// A flag counts when its value is true, in whatever letter case; yes and 1 do not count. Star is
// taken before slash and slash before Base64, and just one is applied, so a*b==KorvidaneSlash==c
// with star and slash set keeps its slash marker. Companion names match in full but without regard
// to case, so X_KorvidaneFlags does nothing for X.
const FlagCase kFlagCases[] = {
    {"star_flag_turns_stars_into_backslashes", "X", "a*b", {{"X_KorvidaneFlag", "true"}}, "a\\b"},
    {"slash_flag_in_upper_case",
     "X",
     "C:==KorvidaneSlash==dir",
     {{"X_KorvidaneSlashFlag", "TRUE"}},
     "C:\\dir"},
    {"base64_flag_with_form_escapes",
     "X",
     "YT4%2Ffj4%2BPj8veA%3D%3D",
     {{"X_KorvidaneBase64Flag", "true"}},
     "a>?~>>>?/x"},
    {"plain_base64", "Path", "QzpcdGVtcA==", {{"Path_KorvidaneBase64Flag", "True"}}, "C:\\temp"},
    {"no_companions", "X", "a*b==KorvidaneSlash==c", {}, "a*b==KorvidaneSlash==c"},
    {"flag_yes_is_not_set", "X", "a*b", {{"X_KorvidaneFlag", "yes"}}, "a*b"},
    {"flag_1_is_not_set", "X", "a*b", {{"X_KorvidaneFlag", "1"}}, "a*b"},
    {"flag_of_another_key", "X", "a*b", {{"Y_KorvidaneFlag", "true"}}, "a*b"},
    {"flag_key_in_other_case", "PIN", "1*2", {{"pin_korvidaneflag", "true"}}, "1\\2"},
    {"star_flag_wins_over_slash_flag",
     "X",
     "a*b==KorvidaneSlash==c",
     {{"X_KorvidaneSlashFlag", "true"}, {"X_KorvidaneFlag", "true"}},
     "a\\b==KorvidaneSlash==c"},
    {"slash_flag_wins_over_base64",
     "X",
     "QQ==KorvidaneSlash==",
     {{"X_KorvidaneBase64Flag", "true"}, {"X_KorvidaneSlashFlag", "true"}},
     "QQ\\"},
    {"unset_flags_before_a_set_one_are_skipped",
     "X",
     "QUI%3D",
     {{"X_KorvidaneFlag", "false"}, {"X_KorvidaneSlashFlag", "no"}, {"X_KorvidaneBase64Flag", "true"}},
     "AB"},
    {"escaped_quote_becomes_a_quote", "X", "say*\"hi*\"", {{"X_KorvidaneFlag", "true"}}, "say\"hi\""},
    {"escaped_quote_without_decoding_stays", "X", "say\\\"hi", {}, "say\\\"hi"},
    {"members_starting_like_a_companion_are_no_flags",
     "X",
     "a*b",
     {{"X_Korvidane", "true"}, {"X_KorvidaneOther", "true"}, {"X_KorvidaneFlags", "true"}},
     "a*b"},
    {"companion_among_members_sorting_right_before_and_after",
     "X",
     "QUI%3D",
     {{"X_Korvidana", "true"}, {"x_korvidanebase64flag", "true"}, {"X_Korvidanf", "true"}, {"X_", "true"}},
     "AB"},
    {"companion_of_a_key_that_is_a_prefix_of_other_keys",
     "X",
     "a*b",
     {{"XY_KorvidaneFlag", "true"}, {"X_KorvidaneFlag", "true"}, {"X_KorvidaneFlagged", "x"}},
     "a\\b"},
    // A companion's name is cut to 511 characters before it is looked up.
    {"key_of_497_characters_finds_its_whole_companion",
     std::string(497, 'k'),
     "a*b",
     {{std::string(497, 'k') + "_KorvidaneFlag", "true"}},
     "a\\b"},
    {"key_of_498_characters_finds_the_companion_cut_to_511",
     std::string(498, 'k'),
     "a*b",
     {{std::string(498, 'k') + "_KorvidaneFla", "true"}},
     "a\\b"},
    {"key_of_498_characters_misses_the_whole_companion",
     std::string(498, 'k'),
     "a*b",
     {{std::string(498, 'k') + "_KorvidaneFlag", "true"}},
     "a*b"},
    {"key_of_600_characters_finds_no_companions",
     std::string(600, 'k'),
     "a*b",
     {{std::string(600, 'k') + "_KorvidaneFlag", "true"}},
     "a*b"},
};

class FlagDecoding : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagDecoding, TextGetterReturnsTheDecodedValueSilently) {
    const FlagCase& c = GetParam();
    Members members = c.companions;
    members.emplace_back(c.key, c.value);
    MapHolder holder(members);
    Text text{nullptr};
    std::string out = console([&] { text.text = getKorvidaneJsonCharType(holder.map, c.key.c_str()); });
    EXPECT_EQ(text.str(), c.result);
    EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(ParameterDecoding, FlagDecoding, ::testing::ValuesIn(kFlagCases), labelName);

// ---------------------------------------------------------------------------
// Encryption flag
// ---------------------------------------------------------------------------

const std::string kEngineRefusedPadding = engineRefused("64 = 0x40");

struct EncryptedCase {
    const char* label;
    std::string value;
    Members extra;  // beside X and its encryption flag
    // Empty stands for a failed decryption, where the test expects the value itself; a row
    // therefore cannot express a decryption that yields the empty text.
    std::string result;
    std::string tail;  // console after the listing and the "find key: " line
};

// Shared by rows that alter it: the appended 7 is an unpaired hex digit and is dropped, while the
// first 30 digits are 15 bytes, one short of an AES block of 16.
const std::string kSix = pageEncrypt("abc123", kSecret);

// Failures differ in their tail. A secret that is missing, empty or one character short gives just
// the memory line. With a secret long enough the engine itself refuses the input, so its line
// comes first; even the 32 letters z, which are no hex digits, get as far as the engine. The '\0'
// in the envelope row is part of the encrypted plain text.
const EncryptedCase kEncryptedCases[] = {
    {"six_characters_in_one_block", kSix, {{kSecretKey, kSecret}}, "abc123", ""},
    {"lower_case_hex_digits", pageEncrypt("abc123", kSecret, true), {{kSecretKey, kSecret}}, "abc123", ""},
    {"odd_last_digit_is_ignored", kSix + "7", {{kSecretKey, kSecret}}, "abc123", ""},
    {"two_blocks",
     pageEncrypt("a text of more than one block", kSecret),
     {{kSecretKey, kSecret}},
     "a text of more than one block",
     ""},
    {"envelope_prefix_is_removed",
     pageEncrypt(std::string("KorvidaneAESCBCvalue") + '\0', kSecret),
     {{kSecretKey, kSecret}},
     "value",
     normal(kNoPrefix, "AES: ", "Remove prefix")},
    {"escaped_quotes_become_quotes",
     pageEncrypt("say \\\"hi\\\"", kSecret),
     {{kSecretKey, kSecret}},
     "say \"hi\"",
     ""},
    {"decryption_wins_over_base64",
     kSix,
     {{kSecretKey, kSecret}, {"X_KorvidaneBase64Flag", "true"}},
     "abc123",
     ""},
    {"secret_key_in_other_case", kSix, {{"korvidane_SHARE_secret", kSecret}}, "abc123", ""},
    {"wrong_secret",
     pageEncrypt("abc123", "another secret of thirty-two byt"),
     {{kSecretKey, kSecret}},
     "",
     kEngineRefusedPadding + memoryFail(kNoPrefix, "Json")},
    {"secret_of_31_characters",
     kSix,
     {{kSecretKey, kSecret.substr(0, 31)}},
     "",
     memoryFail(kNoPrefix, "Json")},
    {"empty_secret", kSix, {{kSecretKey, ""}}, "", memoryFail(kNoPrefix, "Json")},
    {"no_secret_in_the_request", kSix, {}, "", memoryFail(kNoPrefix, "Json")},
    {"text_that_is_no_hex",
     std::string(32, 'z'),
     {{kSecretKey, kSecret}},
     "",
     kEngineRefusedPadding + memoryFail(kNoPrefix, "Json")},
    {"fifteen_bytes_of_ciphertext",
     kSix.substr(0, 30),
     {{kSecretKey, kSecret}},
     "",
     "p->Buse: 15\nbufsize: 16\n" + engineRefused("65 = 0x41") + memoryFail(kNoPrefix, "Json")},
    {"empty_value",
     "",
     {{kSecretKey, kSecret}},
     "",
     engineRefused("336 = 0x150") + memoryFail(kNoPrefix, "Json")},
};

class EncryptedParameter : public ::testing::TestWithParam<EncryptedCase> {};

// A failed decryption hands the value on as sent (the hex text).
TEST_P(EncryptedParameter, IsDecryptedUnderTheSharedSecretAfterListingTheMap) {
    const EncryptedCase& c = GetParam();
    Members members = c.extra;
    members.emplace_back("X", c.value);
    members.emplace_back("X_KorvidaneEncryptFlag", "true");
    MapHolder holder(members);
    // Taken from the finished map before the call, because the getter prints the same listing when
    // it meets the encryption flag. A member added after this line would make the two differ.
    const std::string listing = console([&] { showKorvidaneJsonMap(holder.map); });

    Text text{nullptr};
    std::string out = console([&] { text.text = getKorvidaneJsonCharType(holder.map, "X"); });
    EXPECT_EQ(text.str(), c.result.empty() ? c.value : c.result);
    // The order is part of the check. The search line is expected even when the request holds no
    // secret.
    EXPECT_EQ(out, listing + normal(kNoPrefix, "find key: ", "Korvidane_share_secret") + c.tail);
}

INSTANTIATE_TEST_SUITE_P(ParameterDecoding, EncryptedParameter, ::testing::ValuesIn(kEncryptedCases),
                         labelName);

// ---------------------------------------------------------------------------
// Wiping: the decoded text leaves no copy in a freed block, on any path
// ---------------------------------------------------------------------------

const char kMarker[] = "PinCode2468SecretText";

// One way through the decoding per row, each ending in a text that begins with kMarker. The quote
// row leaves a quote behind it, which is why the test compares just the marker's length.
struct WipedDecoding {
    const char* label;
    std::string value;
    Members flags;
};

const WipedDecoding kWipedDecodings[] = {
    {"plain_value", kMarker, {}},
    {"base64_flag", "UGluQ29kZTI0NjhTZWNyZXRUZXh0", {{"X_KorvidaneBase64Flag", "true"}}},
    {"encrypted", pageEncrypt(kMarker, kSecret), {{kSecretKey, kSecret}, {"X_KorvidaneEncryptFlag", "true"}}},
    {"encrypted_with_envelope_prefix",
     pageEncrypt(std::string("KorvidaneAESCBC") + kMarker + '\0', kSecret),
     {{kSecretKey, kSecret}, {"X_KorvidaneEncryptFlag", "true"}}},
    {"encrypted_with_escaped_quotes",
     pageEncrypt(std::string(kMarker) + "\\\"", kSecret),
     {{kSecretKey, kSecret}, {"X_KorvidaneEncryptFlag", "true"}}},
};

class DecodedText : public ::testing::TestWithParam<WipedDecoding> {};

TEST_P(DecodedText, LeavesNoUnwipedCopyInFreedBlocks) {
    // Declared outside the watched block, so its own strings, which hold the marker in the plain
    // row, are released after the watch has ended.
    Members members = GetParam().flags;
    members.emplace_back("X", GetParam().value);
    // Holds a verdict, not the text: a std::string copy of the decoded text could itself end up in
    // a freed block with the marker in it.
    std::string decoded;
    size_t unwiped = 0;
    {
        // Has to begin before the map is built and be read after it is released, since the map's
        // copy of a plain value carries the marker too.
        const FreeWatch watch(kMarker);
        {
            MapHolder holder(members);
            StdoutCapture quiet;
            // A raw pointer, because Text would free the block without wiping it and so leave an
            // unwiped copy of its own.
            char* text = getKorvidaneJsonCharType(holder.map, "X");
            decoded = text != nullptr ? "decoded" : "<null>";
            if (text != nullptr && std::strncmp(text, kMarker, sizeof kMarker - 1) != 0)
                decoded = "another text";
            wipeFreeText(text);
        }
        unwiped = watch.unwiped();
    }
    // Without this check a getter that returned null would pass, since nothing decoded leaves
    // nothing unwiped.
    EXPECT_EQ(decoded, "decoded");
    EXPECT_EQ(unwiped, 0u);
}

INSTANTIATE_TEST_SUITE_P(ParameterDecoding, DecodedText, ::testing::ValuesIn(kWipedDecodings), labelName);

// ---------------------------------------------------------------------------
// Null arguments
// ---------------------------------------------------------------------------

struct NullCase {
    const char* label;
    bool withMap;
    const char* key;
    const char* value;
    const char* name;
};

const NullCase kNullCases[] = {
    {"no_map", false, "X", "a*b", "inputKorvidaneJson"},
    {"no_key", true, nullptr, "a*b", "inputKey"},
    {"no_value", true, "X", nullptr, "inputValue"},
};

class NullArguments : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullArguments, WarnAndGiveACopyOfTheValue) {
    const NullCase& c = GetParam();
    // The flag is set, so a decoded value would read a\b; getting a*b back shows that a null
    // argument stops the decoding.
    MapHolder holder(Members{{"X", "a*b"}, {"X_KorvidaneFlag", "true"}});
    Text text{nullptr};
    std::string out =
        console([&] { text.text = fixParameter(c.withMap ? holder.map : nullptr, c.key, c.value); });
    // A null value leaves nothing to copy, so null comes back; comparing a string with a null
    // pointer would be undefined, hence the branch.
    if (c.value == nullptr) {
        EXPECT_TRUE(text.isNull());
    } else {
        EXPECT_EQ(text.str(), c.value);
    }
    EXPECT_EQ(out, nullParameter(kNoPrefix, c.name, "Json"));
}

INSTANTIATE_TEST_SUITE_P(ParameterDecoding, NullArguments, ::testing::ValuesIn(kNullCases), labelName);

// The value is a local array that is not in the map, so fixParameter has to decode what it is
// given instead of looking X up, and must not free it.
TEST(ParameterDecoding, ValuePassedInIsNeitherChangedNorReleased) {
    MapHolder holder(Members{{"X_KorvidaneFlag", "true"}});
    char value[] = "a*b";
    Text text{fixParameter(holder.map, "X", value)};
    EXPECT_EQ(text.str(), "a\\b");
    EXPECT_STREQ(value, "a*b");
    EXPECT_NE(text.text, value);
}

}  // namespace

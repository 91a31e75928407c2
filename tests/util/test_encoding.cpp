// Base64 and hexadecimal coding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "encoding.h"
#include "text.h"

namespace {

// The first n bytes of an owned result and whether a NUL follows them.
struct Bytes {
    // Holds exactly n bytes, NULs included, so that results with zero bytes in them can be
    // compared in full instead of up to their first NUL.
    std::string data;
    bool terminated;
};

// Takes over the malloc'd result and frees it once both members are filled. It reads result[n], so
// n must lie below the size of the allocation. The tests pass the expected size, which makes the
// terminator the last byte looked at.
Bytes takeBytes(char* result, size_t n) {
    Bytes bytes{std::string(result, n), result[n] == '\0'};
    std::free(result);
    return bytes;
}

}  // namespace

// Encoding needs four characters for each started group of three bytes and one for the terminator:
// 4 bytes start two groups, so 2 * 4 + 1 = 9. Decoding counts three bytes for each started group
// of four data characters, plus one: "QUI=" has three data characters, so one group and 3 + 1 = 4.
TEST(Base64Lengths, FollowTheGroupArithmetic) {
    struct Row {
        const char* label;
        int length;
        int expected;
    } rows[] = {
        {"nothing", 0, 1},       {"one byte", 1, 5},   {"full group", 3, 5},
        {"group and one", 4, 9}, {"two groups", 6, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Base64encode_len(row.length), row.expected);
    }

    // The expected value is room to reserve, not the exact decoded length: the "QU" before the
    // blank holds only one whole byte, yet it gets the 4 of a full group.
    struct TextRow {
        const char* label;
        const char* text;
        int expected;
    } textRows[] = {
        {"one group", "QUJD", 4},
        {"padding not counted", "QUI=", 4},
        {"two groups", "QUJDQUJD", 7},
        {"counting stops at a blank", "QU JDQUJD", 4},
        {"counting stops at a percent sign", "QUJD%2BQUJD", 4},
        {"empty", "", 1},
    };
    for (const TextRow& row : textRows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Base64decode_len(row.text), row.expected);
    }
}

TEST(Base64Encode, GivesPaddedStandardBase64) {
    // The bytes fb ff bf split into the bit groups 111110 111111 111110 111111, that is 62, 63,
    // 62, 63, the two alphabet places held by + and /.
    struct Row {
        const char* label;
        const char* text;
        const char* expected;
    } rows[] = {
        {"one byte", "A", "QQ=="},
        {"two bytes", "AB", "QUI="},
        {"three bytes", "ABC", "QUJD"},
        {"empty", "", ""},
        {"high bytes use + and /", "\xfb\xff\xbf", "+/+/"},
        {"request text", "{\"FunctionName\":\"KorvidaneEcho\"}",
         "eyJGdW5jdGlvbk5hbWUiOiJLb3J2aWRhbmVFY2hvIn0="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // No length is passed, so the input ends at its NUL. The result is the caller's to free.
        char* encoded = Base64Encode(row.text);
        ASSERT_NE(encoded, nullptr);
        EXPECT_STREQ(encoded, row.expected);
        std::free(encoded);
    }
}

// Writes into the middle of a larger buffer: the bytes on either side must
// stay as they were, and no terminator is written.
TEST(Base64EncodeTo, WritesExactlyTheEncodedSizeAndReturnsTheByteBehind) {
    struct Row {
        const char* label;
        // A std::string instead of a pointer, because one row has a NUL inside and the function
        // gets its length separately.
        std::string text;
        std::string expected;
    } rows[] = {
        {"empty", "", ""},
        {"one byte", "A", "QQ=="},
        {"two bytes", "AB", "QUI="},
        {"three bytes", "ABC", "QUJD"},
        {"four bytes", "ABCD", "QUJDRA=="},
        {"a NUL inside is encoded", std::string("A\0B", 3), "QQBC"},
        {"high bytes use + and /", "\xfb\xff\xbf", "+/+/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Base64EncodedSize(row.text.size()), row.expected.size());
        // Writing starts at index 2, which leaves two '#' in front and two behind. A terminator
        // written after the text would replace the first '#' behind it and fail the comparison
        // below.
        std::string buffer(row.expected.size() + 4, '#');
        char* behind = Base64EncodeTo(&buffer[2], row.text.data(), row.text.size());
        EXPECT_EQ(behind, &buffer[2] + row.expected.size());
        EXPECT_EQ(buffer, "##" + row.expected + "##");
    }
}

TEST(Base64Decode, DecodesFormEncodedBase64UpToTheFirstForeignCharacter) {
    // The rows expect escapes to be undone before data characters are taken. "QUI%3D" counts as
    // "QUI=", whose three characters hold 18 bits: two bytes, with the last two bits dropped. A
    // single leftover character holds only 6 bits and gives no byte, so "QUJDQ" decodes like
    // "QUJD".
    struct Row {
        const char* label;
        const char* text;
        std::string expected;
    } rows[] = {
        {"full group", "QUJD", "ABC"},
        {"padding sent form-encoded", "QUI%3D", "AB"},
        {"double padding form-encoded", "QQ%3D%3D", "A"},
        {"plain padding", "QUI=", "AB"},
        {"empty text gives an empty text", "", ""},
        {"a blank ends the data", "QU JD", "A"},
        {"a line end ends the data", "QUJD\nQUJD", "ABC"},
        {"a lone character gives nothing", "Q", ""},
        {"a lone last character gives nothing", "QUJDQ", "ABC"},
        {"two last characters give one byte", "QUJDQQ", "ABCA"},
        {"plus and slash sent form-encoded", "%2B%2F%2B%2F", "\xfb\xff\xbf"},
        {"form escapes with lower-case digits are not data", "QQ%3d%3d", "A"},
        {"lower-case escape at the start ends the data", "%2b%2f", ""},
        {"URL-safe characters are not data", "-_-_", ""},
        {"padding in the middle ends the data", "QQ==QUJD", "A"},
        {"NUL bytes decoded", "AAAA", std::string(3, '\0')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char* decoded = Base64Decode(row.text);
        ASSERT_NE(decoded, nullptr);
        // The expected size is also the place where the terminator must be, so a decoded text that
        // runs on past it fails the check on terminated.
        Bytes got = takeBytes(decoded, row.expected.size());
        EXPECT_EQ(got.data, row.expected);
        EXPECT_TRUE(got.terminated);
    }
}

TEST(Base64Decode, RoundTripsEveryByteValue) {
    std::string original;
    // Starts at 1 because Base64Encode takes a C string, which a zero byte would end early.
    for (int byte = 1; byte < 256; ++byte) original += static_cast<char>(byte);
    // The lengths 255, 254 and 253 leave 0, 2 and 1 bytes in the last group, so the encodings end
    // with no padding, one '=' and two '='.
    for (size_t length : {original.size(), original.size() - 1, original.size() - 2}) {
        SCOPED_TRACE(length);
        std::string text = original.substr(0, length);
        char* encoded = Base64Encode(text.c_str());
        ASSERT_NE(encoded, nullptr);

        // The same text as a page's form body carries it.
        std::string form = encoded;
        // The order of the three calls does not matter: none of the escapes contains a character
        // that another call replaces.
        replaceAll(form, "+", "%2B");
        replaceAll(form, "/", "%2F");
        replaceAll(form, "=", "%3D");

        // The cast gives both list elements the same type, which a braced list in a range-for
        // needs. The plain and the form-encoded text must decode to the same bytes.
        for (const char* input : {static_cast<const char*>(encoded), form.c_str()}) {
            char* decoded = Base64Decode(input);
            ASSERT_NE(decoded, nullptr);
            EXPECT_EQ(std::string(decoded), text);
            std::free(decoded);
        }
        std::free(encoded);
    }
}

// The form escapes undone in the text itself: what it gives up at its end
// must be zeros, since that part still lies in the caller's buffer.
TEST(Base64FormEscapes, AreUndoneInPlaceWithZerosLeftBehind) {
    struct Row {
        const char* label;
        const char* text;
        const char* expected;
    } rows[] = {
        {"padding escaped at the very end", "QUI%3D", "QUI="},
        {"all three", "%2B%2F%3D", "+/="},
        {"escape cut short at the end stays", "QUJD%2", "QUJD%2"},
        {"lone percent sign at the end stays", "QUJD%", "QUJD%"},
        {"lower-case digits stay", "%2b%2f%3d", "%2b%2f%3d"},
        {"a plus sign stays a plus sign", "a+b+", "a+b+"},
        {"other escapes stay", "%ZZ%41%20", "%ZZ%41%20"},
        {"an escaped percent sign is not undone twice", "%252B", "%252B"},
        {"escape after a lone percent sign", "%%2B", "%+"},
        {"cut escape before an escape", "%2%2B", "%2+"},
        {"nothing to undo", "QUJD", "QUJD"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A writable copy, since the function changes its argument. The size of the string stays
        // as it was, so the bytes given up at the end can still be examined.
        std::string buffer(row.text);
        const size_t length = undoBase64FormEscapes(buffer.data());
        EXPECT_EQ(length, std::strlen(row.expected));
        EXPECT_EQ(buffer.substr(0, length), row.expected);
        // For "QUI%3D" the new length is 4 of 6, so the last two bytes must be zeros and not the
        // old "3D".
        EXPECT_EQ(buffer.substr(length), std::string(buffer.size() - length, '\0'));
    }
    EXPECT_EQ(undoBase64FormEscapes(nullptr), 0u);
}

// One pass in place gives what the three replacements one after another
// give, over texts made of the escapes' own characters.
TEST(Base64FormEscapes, InPlaceMatchesTheReplacementsInTurn) {
    // Eight characters, one for each index that the mask 7 can give. The fixed seed makes every
    // run use the same texts, so a failure can be repeated.
    const char pieces[] = "%2BF3Dbx";
    unsigned seed = 7;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // The unsigned seed wraps on overflow, which is well defined. The shift binds before the
        // mask, so the index comes from bits 16 to 18 of the new seed.
        for (int i = round % 17; i > 0; --i) text += pieces[(seed = seed * 1103515245 + 12345) >> 16 & 7];
        // Each call returns a new allocation and leaves its input alone, so all three results are
        // freed at the end of the round. One pass can match them because +, / and = occur in no
        // escape, so a replacement cannot create a new one.
        char* once = replace(text.c_str(), "%2B", "+");
        char* twice = replace(once, "%2F", "/");
        char* inTurn = replace(twice, "%3D", "=");
        std::string inPlace = text;
        inPlace.resize(undoBase64FormEscapes(inPlace.data()));
        EXPECT_EQ(inPlace, inTurn) << text;
        for (char* step : {once, twice, inTurn}) std::free(step);
    }
}

TEST(Base64DecodeUnescaped, DecodesAsBase64DecodeWithoutUndoingEscapes) {
    // The row "QUJD%2BQUJD" shows the difference from Base64Decode: the escape is not turned into
    // a plus sign, so the percent sign is a foreign character and only the first group is decoded.
    struct Row {
        const char* label;
        const char* text;
        std::string expected;
    } rows[] = {
        {"full group", "QUJD", "ABC"},
        {"plain padding", "QUI=", "AB"},
        {"an escape ends the data", "QUJD%2BQUJD", "ABC"},
        {"plus and slash", "+/+/", "\xfb\xff\xbf"},
        {"empty text gives an empty text", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char* decoded = Base64DecodeUnescaped(row.text);
        ASSERT_NE(decoded, nullptr);
        Bytes got = takeBytes(decoded, row.expected.size());
        EXPECT_EQ(got.data, row.expected);
        EXPECT_TRUE(got.terminated);
    }
    // Null gives null, unlike the empty text above, which gives an allocated empty string.
    EXPECT_EQ(Base64DecodeUnescaped(nullptr), nullptr);
}

// Six bits a character, a byte for every eight, up to the first character
// outside the alphabet: the decoding in its plainest form.
std::string referenceDecoding(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int held = 0;
    for (char c : text) {
        const size_t at = alphabet.find(c);
        if (at == std::string::npos || c == '\0') break;
        // Bits already used stay in the upper part and are shifted out in time; only the lowest
        // held bits still count.
        bits = (bits << 6) | static_cast<unsigned>(at);
        held += 6;
        if (held >= 8) {
            held -= 8;
            // For "QU" the values 16 and 20 give bits = 16 * 64 + 20 = 1044 with 12 held. After
            // taking 8, held is 4 and 1044 >> 4 = 65, the letter A. The mask drops the bits of
            // earlier bytes.
            bytes += static_cast<char>((bits >> held) & 0xff);
        }
    }
    // Up to 6 bits may still be held here; they make no whole byte and are dropped.
    return bytes;
}

// Every length up to a few groups, ended at every place by a character
// outside the alphabet (padding, an escape, a blank) or by the text's end:
// the bytes are the reference's, and the room behind them holds zeros.
TEST(Base64DecodeUnescaped, MatchesTheReferenceAtEveryLengthAndEnd) {
    // Sixteen characters for the mask 15. A has the value 0 and stands here twice, so zero bytes
    // turn up in the decoded data as well.
    const char pieces[] = "QUJDRGVm+/09azAA";
    // The NUL entry is not appended to the text; it stands for a text that simply stops.
    const char ends[] = {'=', '%', ' ', '\n', '-', '\0'};
    unsigned seed = 11;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int i = round % 19; i > 0; --i) text += pieces[(seed = seed * 1103515245 + 12345) >> 16 & 15];
        // There are 19 lengths and 6 ends, which share no factor, so each pairing comes up once in
        // every 114 rounds.
        const char end = ends[round % sizeof ends];
        // The valid group behind the end character would show up in the result if decoding went on
        // past it.
        if (end != '\0') text += std::string(1, end) + "QUJD";
        SCOPED_TRACE(text);
        char* decoded = Base64DecodeUnescaped(text.c_str());
        ASSERT_NE(decoded, nullptr);
        // A decoded NUL ends the text, and nothing behind it is kept.
        const std::string bytes = referenceDecoding(text);
        const std::string expected = bytes.substr(0, bytes.find('\0'));
        // One byte more than the computed length is examined: 5 bytes for "QUJD", the three
        // letters and two zeros.
        const size_t size = static_cast<size_t>(Base64decode_len(text.c_str())) + 1;
        EXPECT_EQ(std::string(decoded), expected);
        EXPECT_EQ(std::string(decoded + expected.size(), size - expected.size()),
                  std::string(size - expected.size(), '\0'));
        std::free(decoded);
    }
}

// Bytes decoded after a NUL are out of reach of a wipe over the text's
// length, so none is left there.
TEST(Base64Decode, LeavesOnlyZerosAfterADecodedNul) {
    // "AEFCQ0RF": a NUL, then "ABCDE".
    for (char* (*decode)(const char*) : {Base64Decode, Base64DecodeUnescaped}) {
        char* decoded = decode("AEFCQ0RF");
        ASSERT_NE(decoded, nullptr);
        // Eight data characters make two groups, so the size is 2 * 3 + 1 + 1 = 8, and all 8 bytes
        // are compared.
        const size_t size = static_cast<size_t>(Base64decode_len("AEFCQ0RF")) + 1;
        EXPECT_EQ(std::string(decoded, size), std::string(size, '\0'));
        std::free(decoded);
    }
}

TEST(HexDecode, TakesTwoDigitsPerByteHighFirst) {
    struct Row {
        const char* label;
        const char* text;
        std::string expected;
    } rows[] = {
        {"mixed case, foreign digit as 0, odd last ignored", "0aFz1", "\x0a\xf0"},
        {"upper case", "ABCDEF", "\xab\xcd\xef"},
        {"zero byte", "ff00", std::string("\xff\0", 2)},
        {"lone digit", "1", ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // "0aFz1" gives 0 * 16 + 10 = 0x0a, then 15 * 16 + 0 = 0xf0 with z counted as 0; the last
        // 1 has no partner and gives no byte.
        char* bytes = HexDecode(row.text);
        ASSERT_NE(bytes, nullptr);
        Bytes got = takeBytes(bytes, row.expected.size());
        EXPECT_EQ(got.data, row.expected);
        EXPECT_TRUE(got.terminated);
    }
}

TEST(HexEncode, WritesUpperCaseDigitPairs) {
    struct Row {
        const char* label;
        std::string bytes;
        const char* expected;
    } rows[] = {
        {"zero, small and high bytes", std::string("\x00\x0a\xff", 3), "000AFF"},
        {"every digit", "\x01\x23\x45\x67\x89\xab\xcd\xef", "0123456789ABCDEF"},
        {"no bytes", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The length is passed along, so zero bytes are encoded as "00" and do not end the input.
        char* text = HexEncode(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size());
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, row.expected);
        std::free(text);
    }
}

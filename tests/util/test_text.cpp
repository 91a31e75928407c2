// Replacement, JSON escape undoing, matching, ranges, case and padding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console_expect.h"
#include "test_support.h"
#include "encoding.h"
#include "text.h"

using korvidane_test::StdoutCapture;

namespace {

// Checks an owned result against the expected text (null: no result), then frees it.
void expectResult(char* result, const char* expected) {
    if (expected == nullptr) {
        EXPECT_EQ(result, nullptr);
    } else if (result == nullptr) {
        ADD_FAILURE() << "no result, expected \"" << expected << "\"";
    } else {
        EXPECT_STREQ(result, expected);
    }
    std::free(result);
}

const char* const kNull = nullptr;

}  // namespace

TEST(Replace, SubstitutesEveryOccurrenceFromTheLeft) {
    struct Row {
        const char* label;
        const char* text;
        const char* oldText;
        const char* newText;
        const char* expected;  // null: no result
    } rows[] = {
        {"removal", "a.b.c", ".", "", "abc"},
        {"growth", "a.b", ".", "::", "a::b"},
        {"occurrences do not overlap", "aaa", "aa", "b", "ba"},
        {"inserted text is not searched again", "abab", "ab", "abab", "abababab"},
        {"match at both ends", ".x.", ".", "-", "-x-"},
        {"whole text", "abc", "abc", "", ""},
        {"no occurrence", "abc", "z", "y", "abc"},
        {"empty old gives a copy", "abc", "", "y", "abc"},
        {"null old counts as empty", "abc", kNull, "y", "abc"},
        {"null new counts as empty", "a%2Bb", "%2B", kNull, "ab"},
        {"empty text", "", ".", "x", ""},
        {"null text", kNull, ".", "x", kNull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        expectResult(replace(row.text, row.oldText, row.newText), row.expected);
    }
}

TEST(ReplaceAll, ReplacesInPlaceAndContinuesBehindTheInsertion) {
    struct Row {
        const char* label;
        std::string text, pattern, replacement, expected;
    } rows[] = {
        {"every occurrence", "aXbXc", "X", "YY", "aYYbYYc"},
        {"replacement containing the pattern", "aa", "a", "aa", "aaaa"},
        {"removal", "x-x-", "-", "", "xx"},
        {"no occurrence", "abc", "z", "y", "abc"},
        {"empty pattern changes nothing", "abc", "", "z", "abc"},
        {"empty text", "", "a", "b", ""},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.label);
        replaceAll(row.text, row.pattern, row.replacement);
        EXPECT_EQ(row.text, row.expected);
    }
}

TEST(RemoveSubstring, RemovesOnlyTheFirstOccurrence) {
    struct Row {
        const char* label;
        std::string text, part, expected;
    } rows[] = {
        {"blank after the dot", "1. 2", " ", "1.2"},
        {"only the first", "a b c", " ", "ab c"},
        {"longer part", "1.3.23", ".23", "1.3"},
        {"not present", "abc", "z", "abc"},
        {"empty part", "abc", "", "abc"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.label);
        remove_substring(row.text, row.part);
        EXPECT_EQ(row.text, row.expected);
    }
}

TEST(Base64DecodeFix, UndoesTheListedEscapesOnly) {
    struct Row {
        const char* label;
        const char* text;
        const char* expected;
    } rows[] = {
        {"line feed, then backslash-tab after a doubled backslash", "\\n\\\\t", "\n\\\t"},
        {"every listed escape", "\\r\\n\\t\\u000f\\u000e\\u001b\\\"", "\r\n\t\x0f\x0e\x1b\""},
        {"escapes inside text", "a\\tb\\\"c\\\"", "a\tb\"c\""},
        {"doubled backslash stays", "a\\\\b", "a\\\\b"},
        {"other unicode escapes stay", "\\u0041\\u001B", "\\u0041\\u001B"},
        {"slash escape stays", "\\/", "\\/"},
        {"plain text", "abc", "abc"},
        {"empty text", "", ""},
        {"null", kNull, kNull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        expectResult(Base64DecodeFix(row.text), row.expected);
    }
}

// The escapes undone in the text itself, as a map value's own copy is
// treated: the bytes given up at the end must be zeros.
TEST(UndoJsonEscapes, UndoesTheListedEscapesInPlace) {
    struct Row {
        const char* label;
        const char* text;
        const char* expected;
    } rows[] = {
        {"line feed, then backslash-tab after a doubled backslash", "\\n\\\\t", "\n\\\t"},
        {"every listed escape", "\\r\\n\\t\\u000f\\u000e\\u001b\\\"", "\r\n\t\x0f\x0e\x1b\""},
        {"escape at the very end", "ab\\\"", "ab\""},
        {"lone backslash at the end stays", "ab\\", "ab\\"},
        {"unicode escape cut short at the end stays", "ab\\u000", "ab\\u000"},
        {"doubled backslash stays", "a\\\\b", "a\\\\b"},
        {"other unicode escapes stay", "\\u0041\\u001B", "\\u0041\\u001B"},
        {"plain text", "abc", "abc"},
        {"empty text", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string buffer(row.text);
        const size_t length = undoJsonEscapes(buffer.data());
        EXPECT_EQ(length, std::strlen(row.expected));
        EXPECT_EQ(buffer.substr(0, length), row.expected);
        EXPECT_EQ(buffer.substr(length), std::string(buffer.size() - length, '\0'));
    }
    EXPECT_EQ(undoJsonEscapes(nullptr), 0u);
}

// One pass in place gives what the seven replacements one after another
// give, over texts made of the escapes' own characters.
TEST(UndoJsonEscapes, InPlaceMatchesTheReplacementsInTurn) {
    const struct {
        const char* sequence;
        const char* character;
    } escapes[] = {{"\\r", "\r"},       {"\\n", "\n"},       {"\\t", "\t"}, {"\\u000f", "\x0f"},
                   {"\\u000e", "\x0e"}, {"\\u001b", "\x1b"}, {"\\\"", "\""}};
    const char pieces[] = "\\\\\"rntu0feb1x";
    const size_t pieceCount = sizeof pieces - 1;
    unsigned seed = 11;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (int i = round % 23; i > 0; --i)
            text += pieces[((seed = seed * 1103515245 + 12345) >> 16) % pieceCount];
        std::string inTurn = text;
        for (const auto& escape : escapes) {
            char* step = replace(inTurn.c_str(), escape.sequence, escape.character);
            ASSERT_NE(step, nullptr);
            inTurn = step;
            std::free(step);
        }
        std::string inPlace = text;
        inPlace.resize(undoJsonEscapes(inPlace.data()));
        EXPECT_EQ(inPlace, inTurn) << text;
    }
}

TEST(StartsWithEndsWith, AffixComesFirstAndNullAffixMatches) {
    struct Row {
        const char* label;
        const char* affix;
        const char* text;
        bool starts, ends;
    } rows[] = {
        {"null affix", kNull, "abc", true, true},
        {"null affix and text", kNull, kNull, true, true},
        {"null text", "a", kNull, false, false},
        {"empty affix", "", "abc", true, true},
        {"prefix", "localhost:", "localhost:54417", true, false},
        {"suffix", "_SID", "ABCD1234_SID", false, true},
        {"whole text", "abc", "abc", true, true},
        {"affix longer than text", "abcd", "abc", false, false},
        {"elsewhere in the text", "b", "abc", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(startsWith(row.affix, row.text), row.starts);
        EXPECT_EQ(endsWith(row.affix, row.text), row.ends);
    }
}

TEST(GetRangeValue, CopiesFromStartUpToEnd) {
    struct Row {
        const char* label;
        const char* text;
        int start, end;
        const char* expected;
    } rows[] = {
        {"middle", "abcdef", 1, 3, "bc"},
        {"whole text", "abcdef", 0, 6, "abcdef"},
        {"start equals end", "abcdef", 2, 2, ""},
        {"empty range at the end", "abcdef", 6, 6, ""},
        {"end before start", "abcdef", 3, 2, kNull},
        {"null text", kNull, 0, 0, kNull},
        {"end past the text is refused", "abc", 1, 10, kNull},
        {"negative start is refused", "abc", -1, 2, kNull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        expectResult(getRangeValue(row.text, row.start, row.end), row.expected);
    }
}

TEST(UpToLow, LowersAsciiCapitalsOnly) {
    struct Row {
        const char* label;
        const char* text;
        const char* expected;
    } rows[] = {
        {"mixed", "AbC-Z@[", "abc-z@["},
        {"bytes above ASCII unchanged", "\xC3\x84X", "\xC3\x84x"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        expectResult(UpToLow(row.text), row.expected);
    }
}

TEST(NullInput, IsReportedOnTheConsole) {
    struct Row {
        const char* label;
        char* (*call)();
    } rows[] = {
        {"UpToLow", [] { return UpToLow(nullptr); }},
        {"Base64Encode", [] { return Base64Encode(nullptr); }},
        {"HexDecode", [] { return HexDecode(nullptr); }},
    };
    const std::string expected = korvidane_test::error("Parameter input is null at  Tool:", "N");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char* result = nullptr;
        std::string output = korvidane_test::console([&] { result = row.call(); });
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(output, expected);
    }
}

TEST(NullInput, IsSilentWhereNoMessageIsDue) {
    StdoutCapture capture;
    EXPECT_EQ(Base64Decode(nullptr), nullptr);
    EXPECT_EQ(Base64DecodeFix(nullptr), nullptr);
    EXPECT_EQ(replace(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(getRangeValue(nullptr, 0, 0), nullptr);
    EXPECT_EQ(PaddingWith(static_cast<const char*>(nullptr), 4, ' '), nullptr);
    EXPECT_EQ(HexEncode(nullptr, 4), nullptr);
    EXPECT_EQ(capture.take(), "");
}

TEST(PaddingWith, RightAlignsInTheFill) {
    struct Row {
        const char* label;
        char* (*call)();
        const char* expected;
    } rows[] = {
        {"text padded", [] { return PaddingWith("42", 5, '0'); }, "00042"},
        {"text of the width", [] { return PaddingWith("abc", 3, ' '); }, "abc"},
        {"text wider than the field kept whole", [] { return PaddingWith("abcdef", 3, '*'); }, "abcdef"},
        {"empty text", [] { return PaddingWith("", 2, '-'); }, "--"},
        {"negative width", [] { return PaddingWith("ab", -3, '-'); }, "ab"},
        {"number padded", [] { return PaddingWith(7, 3, '0'); }, "007"},
        {"negative number", [] { return PaddingWith(-5, 4, ' '); }, "  -5"},
        {"number wider than the field", [] { return PaddingWith(12345, 2, '0'); }, "12345"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        expectResult(row.call(), row.expected);
    }
}

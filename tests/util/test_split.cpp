// Splitting texts at delimiter characters and at delimiter strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "text.h"

using Pieces = std::vector<std::string>;

TEST(Split, GivesTheNonEmptyPiecesBetweenAnyDelimiterCharacter) {
    struct Row {
        const char* label;
        const char* text;
        const char* delimiters;
        Pieces expected;
    } rows[] = {
        {"version text", "1.3.23.1214", ".", {"1", "3", "23", "1214"}},
        {"empty pieces skipped", "..1..2.", ".", {"1", "2"}},
        {"any of several characters", "a-b.c", ".-", {"a", "b", "c"}},
        {"no delimiter in the text", "abc", ".", {"abc"}},
        {"no delimiters at all", "abc", "", {"abc"}},
        {"only delimiters", "...", ".", {}},
        {"empty text", "", ".", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string_view text = row.text;
        Pieces got;
        for (std::string_view piece : split(text, row.delimiters)) {
            // Pieces are views into the caller's text, not copies.
            EXPECT_GE(piece.data(), text.data());
            EXPECT_LE(piece.data() + piece.size(), text.data() + text.size());
            got.emplace_back(piece);
        }
        EXPECT_EQ(got, row.expected);
    }
}

TEST(SplitString, AppendsThePiecesBetweenWholeDelimiters) {
    struct Row {
        const char* label;
        const char* text;
        const char* delimiter;
        Pieces expected;  // after the piece already in the list
    } rows[] = {
        {"referer", "x://host/path", "/", {"x:", "", "host", "path"}},
        {"closing delimiter adds no piece", "a/", "/", {"a"}},
        {"empty piece inside kept", "a//b", "/", {"a", "", "b"}},
        {"opening delimiter gives an empty piece", "/a", "/", {"", "a"}},
        {"delimiter of several characters", "ab::cd::", "::", {"ab", "cd"}},
        {"delimiter not present", "abc", "/", {"abc"}},
        {"empty text", "", "/", {}},
        {"empty delimiter keeps the text whole", "abc", "", {"abc"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Pieces list = {"kept"};
        splitString(row.text, list, row.delimiter);
        Pieces expected = {"kept"};
        expected.insert(expected.end(), row.expected.begin(), row.expected.end());
        EXPECT_EQ(list, expected);
    }
}

TEST(GetSubStringList, GivesOwnedCopiesEndedByNull) {
    struct Row {
        const char* label;
        const char* text;
        const char* delimiter;
        Pieces expected;
    } rows[] = {
        {"referer", "x://host/path", "/", {"x:", "", "host", "path"}},
        {"closing delimiter gives an empty piece", "a/", "/", {"a", ""}},
        {"origin with closing slash", "https://host/", "/", {"https:", "", "host", ""}},
        {"lone delimiter", "/", "/", {"", ""}},
        {"no delimiter in the text", "abc", "/", {"abc"}},
        {"null text", nullptr, "/", {}},
        {"empty text", "", "/", {}},
        {"null delimiter", "a/b", nullptr, {}},
        {"empty delimiter", "a/b", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char** list = getSubStringList(row.text, row.delimiter);
        ASSERT_NE(list, nullptr);
        Pieces got;
        for (char** piece = list; *piece != nullptr; ++piece) {
            got.emplace_back(*piece);
            std::free(*piece);
        }
        std::free(list);
        EXPECT_EQ(got, row.expected);
    }
}

// The allow-list's matcher on its own: the syntax it reads, the whole-text
// verdict, what it refuses and its bounds.
#include <gtest/gtest.h>

#include <string>

#include "pattern.h"

using korvidane_allowlist::kMaxInstructions;
using korvidane_allowlist::Pattern;

namespace {

constexpr unsigned kNesting = 8;

struct VerdictCase {
    const char* expression;
    std::string text;
    bool admitted;
};

const VerdictCase kVerdicts[] = {
    {"abc", "abc", true},       {"abc", "ABC", true},
    {"ABC", "abc", true},       {"abc", "abcd", false},
    {"abc", "xabc", false},     {"", "", true},
    {"", "a", false},           {"a|b", "b", true},
    {"a|", "", true},           {"(a|b)c", "bc", true},
    {"(a|b)c", "abc", false},   {"(?:ab)+", "ababab", true},
    {"(?:ab)+", "", false},     {"(?:ab)+", "aba", false},
    {"a*", "", true},           {"a+", "", false},
    {"a?b", "b", true},         {"a?b", "aab", false},
    {"a*?", "aaa", true},       {"a+?b", "aab", true},
    {"a{3}", "aaa", true},      {"a{3}", "aa", false},
    {"a{2,}", "aaaaa", true},   {"a{2,}", "a", false},
    {"a{1,3}", "aa", true},     {"a{1,3}", "aaaa", false},
    {"a{0}", "", true},         {"(?:a|bc){2}", "bca", true},
    {".", "x", true},           {".", "\n", false},
    {".", "\r", false},         {"[a-c]", "B", true},
    {"[^a-c]", "B", false},     {"[^a-c]", "d", true},
    {"[-a]", "-", true},        {"[a-]", "-", true},
    {"[\\d]", "5", true},       {"[\\-x]", "-", true},
    {"[\\]]", "]", true},       {"[.]", "x", false},
    {"[Z-a]", "z", true},       {"[]", "a", false},
    {"[[:digit:]]", "7", true}, {"[[:alpha:][:digit:]]+", "aB9", true},
    {"[[:LOWER:]]", "Q", true}, {"[^[:space:]]", " ", false},
    {"[[.a.]-c]", "b", true},   {"[[=x=]]", "X", true},
    {"[[.Z.]A]", "A", true},    {"[^]", "\n", true},
    {"\\d\\D", "1a", true},     {"\\w", "_", true},
    {"\\W", "a", false},        {"\\s", " ", true},
    {"\\s", "\v", true},        {"\\S", "\t", false},
    {"\\S*", "a.b-c", true},    {"\\x41", "a", true},
    {"\\u0041", "A", true},     {"\\.", ".", true},
    {"\\.", "x", false},        {"\\/", "/", true},
    {"^a$", "a", true},         {"a^", "a", false},
    {"a$b", "ab", false},       {"]", "]", true},
    {"}", "}", true},           {"(a*)*", "aaa", true},
    {"(a*)*b", "aaa", false},   {"(?:a|a)*c", std::string(200, 'a') + "d", false},
};

}  // namespace

TEST(Pattern, MatchesTheWholeText) {
    for (const VerdictCase& row : kVerdicts) {
        Pattern pattern(row.expression, kNesting);
        std::string error;
        EXPECT_EQ(pattern.matchesWhole(row.text, error), row.admitted)
            << row.expression << " on " << row.text;
        EXPECT_EQ(error, "") << row.expression;
    }
}

namespace {

struct RefusedCase {
    std::string expression;
    const char* reason;
};

std::string nested(unsigned depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); }

}  // namespace

// Every refusal names its reason and gives every text the refused verdict.
TEST(Pattern, RefusesWhatItCannotMatchSafely) {
    const RefusedCase rows[] = {
        {"a(b", "missing )"},
        {"a)b", "unmatched )"},
        {"[ab", "missing terminating ]"},
        {"*a", "nothing to repeat"},
        {"a**", "nothing to repeat"},
        {"a{2}{3}", "nothing to repeat"},
        {"a{", "incomplete quantifier"},
        {"a{2", "incomplete quantifier"},
        {"a{,2}", "incomplete quantifier"},
        {"a{1001}", "repetition count above 1000"},
        {"a{4294967297}", "repetition count above 1000"},
        {"a{" + std::string(40, '9') + "}", "repetition count above 1000"},
        {"a{3,2}", "numbers out of order"},
        {"[b-a]", "range out of order"},
        {"[\\d-z]", "class escape as a range end"},
        {"(a)\\1", "back-references are not supported"},
        {"(?<n>a)\\k<n>", "group kind not supported"},
        {"a\\k", "back-references are not supported"},
        {"\\ba", "word boundaries are not supported"},
        {"(?=a)a", "lookaround is not supported"},
        {"(?<!b)a", "lookaround is not supported"},
        {"\\q", "unknown escape"},
        {"\\x4", "incomplete hexadecimal escape"},
        {"\\u0100", "character beyond one byte"},
        {"a\\", "\\ at end of expression"},
        {"\\ca", "control escapes are not supported"},
        {"\\01", "octal escapes are not supported"},
        {"[[:bogus:]]", "unknown class name"},
        {"[[:alpha]", "missing :]"},
        {"[[.ab.]]", "collating element of more than one character"},
        {"[[:alpha:]-z]", "class escape as a range end"},
        {nested(kNesting + 1), "groups nested deeper than 8"},
        {"(?:a{1000}){30}", "expression too large"},
        // Stops at the bound instead of building a billion steps first.
        {"(?:(?:a{1000}){1000}){1000}", "expression too large"},
    };
    for (const RefusedCase& row : rows) {
        Pattern pattern(row.expression, kNesting);
        std::string error;
        EXPECT_FALSE(pattern.matchesWhole("a", error)) << row.expression;
        EXPECT_EQ(error.compare(0, std::string(row.reason).size(), row.reason), 0)
            << row.expression << ": " << error;
    }
}

TEST(Pattern, SyntaxErrorsSayWhere) {
    std::string error;
    EXPECT_FALSE(Pattern("(a|b", kNesting).matchesWhole("a", error));
    EXPECT_EQ(error, "missing ) at offset 4");
    EXPECT_FALSE(Pattern("ab{2,x}", kNesting).matchesWhole("a", error));
    EXPECT_EQ(error, "incomplete quantifier at offset 5");
}

TEST(Pattern, BoundsAreInclusive) {
    std::string error;
    EXPECT_TRUE(Pattern(nested(kNesting), kNesting).matchesWhole("a", error)) << error;
    EXPECT_TRUE(Pattern("a{1000}", kNesting).matchesWhole(std::string(1000, 'a'), error)) << error;
    // One step per copy of the byte, and one to end the program.
    const std::string largest = "a{1000}a{1000}" + std::string(kMaxInstructions - 2001, 'a');
    EXPECT_TRUE(Pattern(largest, kNesting).matchesWhole(std::string(kMaxInstructions - 1, 'a'), error))
        << error;
    EXPECT_FALSE(Pattern(largest + "a", kNesting).matchesWhole(std::string(kMaxInstructions, 'a'), error));
    EXPECT_EQ(error.compare(0, 20, "expression too large"), 0) << error;
}

// A compiled pattern holds no state of a match: threads may share one.
TEST(Pattern, MatchesAreIndependent) {
    const Pattern pattern("(?:ab)*", kNesting);
    std::string error;
    EXPECT_FALSE(pattern.matchesWhole("aba", error));
    EXPECT_TRUE(pattern.matchesWhole("abab", error));
    EXPECT_TRUE(pattern.matchesWhole("", error));
}

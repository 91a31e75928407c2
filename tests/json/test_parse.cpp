// Request texts become maps: positional pairing, value unescaping, key order
// and the texts the tokenizer refuses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <strings.h>

#include <gtest/gtest.h>

#include "buffers.h"
#include "console_expect.h"
#include "json_test_support.h"

namespace {

using json_test::Units;

// "k007", "v007", ...
std::string numbered(char prefix, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%03d", prefix, i);
    return text;
}

// A flat object of n members k000 -> v000 ... in document order.
std::string members(int n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
        text += (i > 0 ? ", \"" : "\"") + numbered('k', i) + "\": \"" + numbered('v', i) + "\"";
    }
    return text + "}";
}

// Zero padding makes number order and key order agree up to 999, so these units already stand in
// the map's order.
Units memberUnits(int n) {
    Units units;
    for (int i = 0; i < n; ++i) units.emplace_back(numbered('k', i), numbered('v', i));
    return units;
}

// Units with keys equal under the case-insensitive order may come in either
// order, so units are compared after a total sort.
Units canonical(Units units) {
    std::sort(units.begin(), units.end(), [](const auto& a, const auto& b) {
        int order = strcasecmp(a.first.c_str(), b.first.c_str());
        // Keys equal without case fall back to the plain pair order, capitals first and then by
        // value, so Pin and pin line up on both sides whichever of them the map puts first.
        return order != 0 ? order < 0 : a < b;
    });
    return units;
}

struct ParseCase {
    const char* label;
    // Tokens are paired two by two from the end of the text, and the first token stays out. {"a":
    // ["x"], "b": "c"} has six: the object, a, ["x"], x, b and c. From the end, b takes c and
    // ["x"] takes x, which leaves a without a unit.
    std::string text;
    // When false, units is not looked at and the two parse error lines are expected instead.
    bool parses;
    Units units;
};

// Rows print as their label in test names and failures.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

const std::string kLongKey(100000, 'k');

// A flat object of n members makes 2n + 1 tokens, so 128 members need 257 and still fit, while 129
// need 259 and fail. Value escapes are replaced without regard to a backslash before them: in
// x\\ny the second backslash and the n become a line feed, and the first backslash stays.
const ParseCase kParseCases[] = {
    {"an empty object has a single token", "{}", false, {}},
    {"an empty text has no token", "", false, {}},
    {"a lone string has a single token", R"("a")", false, {}},
    {"a key without a value gives no unit", R"({"only"})", true, {}},
    {"members are sorted without regard to case",
     R"({"b": "2", "A": "1", "c": "3"})",
     true,
     {{"A", "1"}, {"b", "2"}, {"c", "3"}}},
    {"keys differing only in case are both kept",
     R"({"Pin": "1", "pin": "2"})",
     true,
     {{"Pin", "1"}, {"pin", "2"}}},
    {"value escapes become characters, key escapes stay",
     R"({"a\nb": "x\ny\tz\r"})",
     true,
     {{R"(a\nb)", "x\ny\tz\r"}}},
    {"a doubled backslash before n gives a backslash and a line feed",
     R"({"a": "x\\ny"})",
     true,
     {{"a", "x\\\ny"}}},
    {"quote escapes are undone in values only",
     R"({"say \"hi\"": "\"hi\""})",
     true,
     {{R"(say \"hi\")", "\"hi\""}}},
    {"three control escapes are undone, other unicode escapes stay",
     R"({"a": "\u000f\u000e\u001b\u0041\/"})",
     true,
     {{"a", "\x0f\x0e\x1b\\u0041\\/"}}},
    {"unquoted words are a key and a value", "{a: b}", true, {{"a", "b"}}},
    {"numbers and literals are kept as text",
     R"({"n": 123, "t": true, "z": null, "f": -1.5e3})",
     true,
     {{"f", "-1.5e3"}, {"n", "123"}, {"t", "true"}, {"z", "null"}}},
    {"an empty string value gives the empty text", R"({"a": ""})", true, {{"a", ""}}},
    {"text inside strings may be UTF-8", R"({"name": "Zoë"})", true, {{"name", "Zoë"}}},
    {"a nested object gives its text and its own pairs",
     R"({"a": {"b": "c"}})",
     true,
     {{"a", R"({"b": "c"})"}, {"b", "c"}}},
    {"an even token count leaves the first token unpaired", R"(["a", "b", "c"])", true, {{"b", "c"}}},
    {"an empty array is a value like any other", R"({"a": [], "b": "c"})", true, {{"a", "[]"}, {"b", "c"}}},
    {"an odd token count inside a nested value shifts the pairing",
     R"({"a": ["x"], "b": "c"})",
     true,
     {{R"(["x"])", "x"}, {"b", "c"}}},
    {"unquoted words may end at the end of the text", "a b c", true, {{"b", "c"}}},
    {"case is folded to lower case: the underscore sorts before letters",
     R"({"B": "1", "_": "2", "a": "3", "Z": "4"})",
     true,
     {{"_", "2"}, {"a", "3"}, {"B", "1"}, {"Z", "4"}}},
    {"an escape JSON does not know fails", R"({"a": "\x"})", false, {}},
    {"an unclosed object fails", R"({"a": "b")", false, {}},
    {"an extra closing bracket fails", R"({"a": "b"}})", false, {}},
    {"mismatched brackets fail", R"({"a": ["b"})", false, {}},
    {"a text ending inside a string fails", R"({"a": "b)", false, {}},
    {"a text ending after a backslash fails", R"({"a": "b\)", false, {}},
    {"a text ending inside a unicode escape fails", R"({"a": "\u00)", false, {}},
    {"an unquoted word outside ASCII fails", "{a: \xc3\xa9}", false, {}},
    {"a very long key is kept whole", "{\"" + kLongKey + "\": \"v\"}", true, {{kLongKey, "v"}}},
    {"128 members fill the map", members(128), true, memberUnits(128)},
    {"129 members need more tokens than there is room for", members(129), false, {}},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Both forms of the parser: the one that copies the text and the one that
// takes it over.
struct ParseForm {
    const char* label;
    KorvidaneJsonMap* (*parse)(const std::string& text);
};
// The taking form gets a copy made by newMem, because the map will own and release that block; the
// buffer of a std::string cannot be handed over.
const ParseForm kParseForms[] = {
    {"copied", [](const std::string& text) { return getKorvidaneJsonMap(text.c_str()); }},
    {"taken", [](const std::string& text) { return takeKorvidaneJsonMap(newMem(text.c_str())); }},
};

TEST_P(ParseTest, YieldsTheUnitsOrFailsWithTheParseErrorLines) {
    const ParseCase& c = GetParam();
    for (const ParseForm& form : kParseForms) {
        SCOPED_TRACE(form.label);
        KorvidaneJsonMap* parsed = nullptr;
        std::string output = korvidane_test::console([&] { parsed = form.parse(c.text); });
        // Takes ownership at once, so the map is released at the end of the round, also when an
        // assertion leaves the test.
        json_test::Map map(parsed);
        if (!c.parses) {
            EXPECT_EQ(map, nullptr);
            // The error line carries the whole text in both forms, so the taking form has to print
            // it before letting go of the block it was given.
            EXPECT_EQ(output, korvidane_test::error("jsmn parse error", "") +
                                  korvidane_test::error("Error json: ", c.text));
            continue;
        }
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(output, "");
        Units units = json_test::unitsOf(map.get());
        // Ties between equal keys are left open here; EqualKeysTest pins their exact order.
        EXPECT_EQ(canonical(units), canonical(c.units));
        for (size_t i = 1; i < units.size(); ++i) {
            // Looks at the order in the map itself, which the sorting in canonical would hide.
            EXPECT_LE(strcasecmp(units[i - 1].first.c_str(), units[i].first.c_str()), 0) << "unit " << i;
        }
        ASSERT_NE(map->json_text, nullptr);
        // Units hold unescaped values, while the text has to come through the parse unchanged; a
        // terminator written into it would cut this comparison short.
        EXPECT_EQ(std::string(map->json_text), c.text);
        for (uint64_t i = map->count; i < KORVIDANE_JSON_MAP_UNITS; ++i) {
            EXPECT_EQ(map->units[i].key, nullptr) << "unit " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseTest, ::testing::ValuesIn(kParseCases), korvidane_test::labelName);

// A text can parse and still give no units: the object and its one key are two tokens, too few for
// a pair beside the first. The map is not null, so the lookups run on an empty one.
TEST(ParseKeyWithoutValue, EveryLookupFindsNothingSilently) {
    json_test::Map map(getKorvidaneJsonMap(R"({"only"})"));
    ASSERT_NE(map, nullptr);
    std::string output = korvidane_test::console([&] {
        EXPECT_EQ(korvidane_test::take(getKorvidaneJsonCharType(map.get(), "only")), "<null>");
        EXPECT_FALSE(hasKorvidaneJsonKey(map.get(), "only"));
        EXPECT_EQ(getKorvidaneJsonLongType(map.get(), "only"), 0);
    });
    EXPECT_EQ(output, "");
}

// The order is that of strcasecmp in the C locale: ASCII letters folded to
// lower case, every other byte compared as an unsigned value.
TEST(UnitOrder, ComparesKeysAsAsciiLowerCaseGivingMinusOneZeroOrOne) {
    // In the rows above 127 the byte 0xc3 counts as 195 and sorts after z at 122; read as a signed
    // char it would be negative and sort first.
    struct {
        const char* label;
        const char* a;
        const char* b;
        int expected;
    } rows[] = {
        {"same key", "SessionId", "SessionId", 0},
        {"keys differing in case are equal", "PIN", "pin", 0},
        {"a letter before a later capital", "a", "B", -1},
        {"a capital after an earlier letter", "B", "a", 1},
        {"far apart keys still give 1, not their distance", "z", "A", 1},
        {"a prefix sorts first", "Pin", "PinCode", -1},
        {"the underscore sorts before letters of either case", "_", "A", -1},
        {"bytes above 127 sort after ASCII", "\xc3\xa9", "z", 1},
        {"bytes above 127 are not folded", "\xc3\x89", "\xc3\xa9", -1},
    };
    for (const auto& row : rows) {
        KorvidaneJsonUnit a{}, b{};
        a.key = const_cast<char*>(row.a);
        b.key = const_cast<char*>(row.b);
        // Exact values, not just signs: z and A lie 25 apart after folding, yet 1 is expected.
        EXPECT_EQ(compareKorvidaneJsonUnit(&a, &b), row.expected) << row.label;
    }
}

// Members whose keys differ only in case are all kept, the later member
// first; a lookup of the pair finds the later one's value, and a text added
// under that key replaces the value of the unit that comes first.
TEST(ParseDuplicateKeys, TheLaterMemberComesFirstAndIsTheOneReadAndReplaced) {
    json_test::Map pair(getKorvidaneJsonMap(R"({"Pin": "1", "pin": "2"})"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(json_test::unitsOf(pair.get()), (Units{{"pin", "2"}, {"Pin", "1"}}));
    EXPECT_EQ(korvidane_test::take(getKorvidaneJsonCharType(pair.get(), "PIN")), "2");
    // Replaces the value of the first equal unit but keeps that unit's spelling, so pin now holds
    // x while Pin keeps 1.
    addKorvidaneJsonMapUnit(pair.get(), "PIN", "x");
    // A key that sorts in front shifts the pair, which must keep its inner order.
    addKorvidaneJsonMapUnit(pair.get(), "a", "y");
    EXPECT_EQ(json_test::unitsOf(pair.get()), (Units{{"a", "y"}, {"pin", "x"}, {"Pin", "1"}}));

    // From the end the members come as k 3, K 2, b 0, k 1. Sorting brings b forward, and the three
    // equal keys stay in the order they were taken.
    json_test::Map three(getKorvidaneJsonMap(R"({"k": "1", "b": "0", "K": "2", "k": "3"})"));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(json_test::unitsOf(three.get()), (Units{{"b", "0"}, {"k", "3"}, {"K", "2"}, {"k", "1"}}));
}

TEST(ParseNullText, WarnsAndGivesNoMap) {
    // Starts as a non-null value that is not dereferenced, so the null check below proves the call
    // returned null and did not leave the variable untouched.
    KorvidaneJsonMap* map = reinterpret_cast<KorvidaneJsonMap*>(1);
    std::string output = korvidane_test::console([&] { map = getKorvidaneJsonMap(nullptr); });
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(output, korvidane_test::nullParameter("inputJsonStr", "Json"));
}

TEST(ParseCopy, TheMapKeepsItsOwnCopyOfTheText) {
    std::string text = R"({"a": "b"})";
    json_test::Map map(getKorvidaneJsonMap(text.c_str()));
    ASSERT_NE(map, nullptr);
    // The length is the same, so the string overwrites its buffer in place; a map that merely
    // pointed there would now read x.
    text.assign(text.size(), 'x');
    EXPECT_STREQ(map->json_text, R"({"a": "b"})");
}

TEST(ParseTaken, TheMapKeepsTheTextItWasGiven) {
    char* text = newMem(R"({"a": "b"})");
    json_test::Map map(takeKorvidaneJsonMap(text));
    ASSERT_NE(map, nullptr);
    // Compares pointers, not contents: no copy is made, and the text belongs to the map from here
    // on, so the test must not free it.
    EXPECT_EQ(map->json_text, text);
}

TEST(ParseTakenNullText, WarnsAndGivesNoMap) {
    KorvidaneJsonMap* map = reinterpret_cast<KorvidaneJsonMap*>(1);
    std::string output = korvidane_test::console([&] { map = takeKorvidaneJsonMap(nullptr); });
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(output, korvidane_test::nullParameter("inputJsonStr", "Json"));
}

TEST(Final, ReleasesTheMapAndNullsTheHandle) {
    KorvidaneJsonMap* map = getKorvidaneJsonMap(R"({"a": "b", "c": "d"})");
    ASSERT_NE(map, nullptr);
    addKorvidaneJsonMapUnit(map, "bytes", reinterpret_cast<const unsigned char*>("xyz"), 3);
    KorvidaneJsonFinal(map);
    EXPECT_EQ(map, nullptr);
    // Releasing a handle that is already null must do nothing, and silently.
    std::string output = korvidane_test::console([&] { KorvidaneJsonFinal(map); });
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(output, "");
}

// Maps made after others were released on the same thread hold nothing of
// them: every unit, the text and the count are zero, however the released
// maps were filled.
TEST(FinalThenNew, MapsMadeAfterAReleaseAreAllZero) {
    const KorvidaneJsonMap zero{};
    // Compares the whole struct byte for byte, so a pointer or count left over from an earlier map
    // shows wherever it sits.
    auto isZero = [&zero](const KorvidaneJsonMap* map) { return std::memcmp(map, &zero, sizeof zero) == 0; };
    // Later rounds begin after the fresh and parsed maps of the round before were released, so
    // maps of either kind may be reused.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        KorvidaneJsonMap* released[6] = {};
        for (int i = 0; i < 6; ++i) {
            released[i] = getKorvidaneJsonMap(R"({"b": "2", "a": "1", "c": "3"})");
            ASSERT_NE(released[i], nullptr);
            addKorvidaneJsonMapUnit(released[i], "bytes", reinterpret_cast<const unsigned char*>("xyz"), 3);
        }
        // The loop variable is a reference because the release nulls the handle it is given. All
        // six go before the first new map is made, so their memory is there for reuse.
        for (KorvidaneJsonMap*& map : released) KorvidaneJsonFinal(map);
        json_test::Map made[6];
        for (json_test::Map& map : made) {
            map.reset(newKorvidaneJsonMap());
            ASSERT_NE(map, nullptr);
            EXPECT_TRUE(isZero(map.get()));
        }
        // Two maps go back before the parse, so the parsing path too can meet released memory and
        // must still leave the units behind its one member zero.
        made[0].reset();
        made[1].reset();
        json_test::Map parsed(getKorvidaneJsonMap(R"({"k": "v"})"));
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(json_test::unitsOf(parsed.get()), (Units{{"k", "v"}}));
        EXPECT_STREQ(parsed->json_text, R"({"k": "v"})");
        for (uint64_t i = 1; i < KORVIDANE_JSON_MAP_UNITS; ++i) {
            EXPECT_EQ(std::memcmp(&parsed->units[i], &zero.units[i], sizeof zero.units[i]), 0)
                << "unit " << i;
        }
    }
}

// --- members whose keys compare equal -----------------------------------------

// Members are taken from the last to the first, and keys that compare equal
// keep that order: the last of them in the text is found first.
struct EqualKeysCase {
    const char* label;
    std::string text;
    // In the map's exact order, since this suite compares without canonical.
    Units units;
};

// Has to stay in the namespace of its type, where googletest finds it through the argument.
void PrintTo(const EqualKeysCase& c, std::ostream* os) { *os << c.label; }

// count members "m<i>": "<i>" with, every third one, a member "M<i>" of the
// same key behind it; the units as the parse lays them out.
EqualKeysCase manyEqualKeys(const char* label, int count) {
    // Padding makes document order and key order agree, so only the twins change places. For i = 0
    // the text has m000 before M000, while the units list M000 first. A count of 40 adds 14 twins,
    // 54 members in all, well below the 128 a map can hold.
    EqualKeysCase c{label, "{", {}};
    for (int i = 0; i < count; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "m%03d", i);
        c.text += std::string(i > 0 ? ", " : "") + "\"" + key + "\": \"" + std::to_string(i) + "\"";
        if (i % 3 == 0) {
            std::string twin = key;
            twin[0] = 'M';
            c.text += ", \"" + twin + "\": \"twin\"";
            c.units.emplace_back(twin, "twin");
        }
        c.units.emplace_back(key, std::to_string(i));
    }
    c.text += "}";
    return c;
}

const EqualKeysCase kEqualKeysCases[] = {
    {"two spellings of one key", R"({"a": "1", "A": "2"})", {{"A", "2"}, {"a", "1"}}},
    {"three members of one key among others",
     R"({"b": "0", "a": "1", "A": "2", "c": "3", "a": "4"})",
     {{"a", "4"}, {"A", "2"}, {"a", "1"}, {"b", "0"}, {"c", "3"}}},
    manyEqualKeys("a large map", 40),
};

class EqualKeysTest : public ::testing::TestWithParam<EqualKeysCase> {};

TEST_P(EqualKeysTest, TheLastInTheTextComesFirst) {
    json_test::Map map(getKorvidaneJsonMap(GetParam().text.c_str()));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(json_test::unitsOf(map.get()), GetParam().units);
}

INSTANTIATE_TEST_SUITE_P(Texts, EqualKeysTest, ::testing::ValuesIn(kEqualKeysCases),
                         korvidane_test::labelName);

}  // namespace

// Which keys the map treats as one, and when a read or a listing finds a
// key's companion flags and hide mark: however a map was filled (parsed,
// sorted one by one or by qsort, added to later) and whether its block held
// companions before it was released and taken back.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "json_test_support.h"

namespace {

using json_test::buildMap;
using json_test::emptyMap;
using json_test::Map;
using json_test::Units;
using json_test::unitsOf;
using korvidane_test::console;
using korvidane_test::normal;
using korvidane_test::take;

// --- keys that are one unit -------------------------------------------------

struct KeyPair {
    const char* label;
    const char* first;
    const char* second;
    bool sameUnit;
};

void PrintTo(const KeyPair& c, std::ostream* os) { *os << c.label; }

// Only ASCII letters fold; bytes 0x20 apart that are no letters stay apart,
// as do bytes above 127 (the service runs in the C locale).
const KeyPair kKeyPairs[] = {
    {"a capital and its small letter", "a", "A", true},
    {"case differs behind the first letter", "SessionId", "sessionID", true},
    {"case differs in the first letter only", "Session", "session", true},
    {"the same first letter, then a different one", "Pin", "PIN2", false},
    {"different first letters", "LibVersion", "ServerVersion", false},
    {"at sign and backquote", "@", "`", false},
    {"brackets and braces", "[x", "{x", false},
    {"caret and tilde", "^", "~", false},
    {"Latin-1 small and capital e acute", "\xe9t\xe9", "\xc9t\xc9", false},
    {"UTF-8 small and capital e acute", "\xc3\xa9", "\xc3\x89", false},
    {"a byte above 127 and the same byte", "\xff", "\xff", true},
};

class KeyIdentity : public ::testing::TestWithParam<KeyPair> {};

TEST_P(KeyIdentity, ASecondAddReplacesExactlyTheKeysThatFoldToTheSame) {
    const KeyPair& c = GetParam();
    Map map = buildMap({{c.first, "1"}, {c.second, "2"}});
    if (c.sameUnit) {
        EXPECT_EQ(unitsOf(map.get()), (Units{{c.first, "2"}}));
    } else {
        EXPECT_EQ(map->count, 2u);
        EXPECT_EQ(take(getKorvidaneJsonCharType(map.get(), c.first)), "1");
    }
    EXPECT_EQ(take(getKorvidaneJsonCharType(map.get(), c.second)), "2");
}

INSTANTIATE_TEST_SUITE_P(Pairs, KeyIdentity, ::testing::ValuesIn(kKeyPairs), korvidane_test::labelName);

// --- companion flags ---------------------------------------------------------

struct CompanionCase {
    const char* label;
    const char* text;  // the request text; "YQ==" is "a" in Base64
    const char* read;  // what getKorvidaneJsonCharType gives for "x"
};

void PrintTo(const CompanionCase& c, std::ostream* os) { *os << c.label; }

const CompanionCase kCompanionCases[] = {
    {"a flag as pages write it", R"({"x": "YQ==", "x_KorvidaneBase64Flag": "true"})", "a"},
    {"a flag in any case", R"({"x": "YQ==", "X_kORVIDANEbase64flag": "TRUE"})", "a"},
    {"a flag among more units than are sorted one by one",
     R"({"a": "1", "b": "2", "c": "3", "d": "4", "e": "5", "f": "6", "g": "7", "h": "8",
         "x": "YQ==", "x_KorvidaneBase64Flag": "true"})",
     "a"},
    {"a flag for another key", R"({"x": "YQ==", "y_KorvidaneBase64Flag": "true"})", "YQ=="},
    {"the mark without the flag's name", R"({"x": "YQ==", "x_Korvidane": "true"})", "YQ=="},
    {"the mark cut short", R"({"x": "YQ==", "x_Korvidan": "true"})", "YQ=="},
    {"no mark at all", R"({"x": "YQ==", "x_": "true"})", "YQ=="},
};

class CompanionFlags : public ::testing::TestWithParam<CompanionCase> {};

TEST_P(CompanionFlags, ParsedMapsDecodeExactlyWhereAFlagIsSet) {
    Map map(getKorvidaneJsonMap(GetParam().text));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(take(getKorvidaneJsonCharType(map.get(), "x")), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(Texts, CompanionFlags, ::testing::ValuesIn(kCompanionCases),
                         korvidane_test::labelName);

TEST(CompanionFlagsAdded, AFlagAddedBeforeOrAfterTheValueIsFound) {
    Map before = buildMap({{"x_KorvidaneBase64Flag", "true"}, {"x", "YQ=="}});
    EXPECT_EQ(take(getKorvidaneJsonCharType(before.get(), "x")), "a");

    Map after(getKorvidaneJsonMap(R"({"x": "YQ=="})"));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(take(getKorvidaneJsonCharType(after.get(), "x")), "YQ==");
    addKorvidaneJsonMapUnit(after.get(), "x_KorvidaneBase64Flag", "true");
    EXPECT_EQ(take(getKorvidaneJsonCharType(after.get(), "x")), "a");
}

// A key so long that the room for a companion's name cuts "_Korvidane" short
// still has its flags looked up under the cut name, which no mark betrays:
// the first companion, the encrypted one, then starts its decryption (which
// lists the map and looks for the shared secret).
TEST(CompanionFlagsCut, AKeyWhoseCompanionNamesLoseTheMarkStillFindsThem) {
    const std::string key(505, 'k');
    for (const bool present : {true, false}) {
        Map map = buildMap({{key, "00"}});
        if (present) addKorvidaneJsonMapUnit(map.get(), (key + "_Korvi").c_str(), "true");
        std::string output = console([&] { take(getKorvidaneJsonCharType(map.get(), key.c_str())); });
        EXPECT_EQ(output.find("find key: ") != std::string::npos, present) << output;
    }
}

// Released maps are taken back for the next ones on the same thread.
TEST(CompanionFlagsReused, AMapTakenBackKnowsOnlyItsOwnKeys) {
    const char* flagged = R"({"x": "YQ==", "x_KorvidaneBase64Flag": "true"})";
    for (int round = 0; round < 3; ++round) {
        Map first(getKorvidaneJsonMap(flagged));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(take(getKorvidaneJsonCharType(first.get(), "x")), "a") << "round " << round;
        first.reset();

        Map plain(getKorvidaneJsonMap(R"({"x": "YQ=="})"));
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(take(getKorvidaneJsonCharType(plain.get(), "x")), "YQ==") << "round " << round;
        plain.reset();

        Map built = emptyMap();
        addKorvidaneJsonMapUnit(built.get(), "x", "YQ==");
        EXPECT_EQ(take(getKorvidaneJsonCharType(built.get(), "x")), "YQ==") << "round " << round;
    }
}

// --- hide marks ----------------------------------------------------------------

std::string listed(const KorvidaneJsonMap* map) {
    return console([&] { showKorvidaneJsonMap(map); });
}

std::string listing(const Units& shown) {
    std::string text = normal("= DISPLAY PARAMETER", " ===== start =====");
    for (const auto& [key, value] : shown) text += normal(key + ": ", value);
    return text + normal("= DISPLAY PARAMETER", " ===== end =====");
}

TEST(HideMarks, AMarkInAnyCaseMasksAndATakenBackMapForgetsIt) {
    Map hidden(getKorvidaneJsonMap(R"({"Name": "Bob", "name_KORVIDANEhide": "TRUE"})"));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(listed(hidden.get()), listing({{"Name", "***"}, {"name_KORVIDANEhide", "TRUE"}}));
    hidden.reset();

    Map plain(getKorvidaneJsonMap(R"({"Name": "Bob", "Name_Hide": "true"})"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(listed(plain.get()), listing({{"Name", "Bob"}, {"Name_Hide", "true"}}));
    addKorvidaneJsonMapUnit(plain.get(), "Name_KorvidaneHide", "true");
    EXPECT_EQ(listed(plain.get()),
              listing({{"Name", "***"}, {"Name_Hide", "true"}, {"Name_KorvidaneHide", "true"}}));
}

}  // namespace

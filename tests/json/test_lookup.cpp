// Building maps and reading them back: the three add forms, the binary
// search, the typed getters and the strict key check.
#include <climits>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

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
using korvidane_test::nullParameter;
using korvidane_test::take;

const unsigned char* bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

std::string keyNumber(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%03d", i);
    return key;
}

Map fullMap() {
    Map map = emptyMap();
    for (int i = 0; i < KORVIDANE_JSON_MAP_UNITS; ++i)
        addKorvidaneJsonMapUnit(map.get(), keyNumber(i).c_str(), "v");
    return map;
}

// --- text and integer forms ------------------------------------------------

struct AddCase {
    const char* label;
    std::function<void(KorvidaneJsonMap*)> fill;
    Units units;
};

// Rows print as their label in test names and failures.
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.label; }

const AddCase kAddCases[] = {
    {"new keys are inserted in key order",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "b", "2");
         addKorvidaneJsonMapUnit(m, "A", "1");
         addKorvidaneJsonMapUnit(m, "c", "3");
     },
     {{"A", "1"}, {"b", "2"}, {"c", "3"}}},
    {"a key in another case replaces the value and keeps its first spelling",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "result", "1");
         addKorvidaneJsonMapUnit(m, "Result", "0");
     },
     {{"result", "0"}}},
    {"a null value gives a unit without text",
     [](KorvidaneJsonMap* m) { addKorvidaneJsonMapUnit(m, "k", nullptr); },
     {{"k", "<null>"}}},
    {"a null value replaces the text with none",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "k", "v");
         addKorvidaneJsonMapUnit(m, "k", nullptr);
     },
     {{"k", "<null>"}}},
    {"the integer form stores decimal texts",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "result", 61001);
         addKorvidaneJsonMapUnit(m, "negative", -5);
         addKorvidaneJsonMapUnit(m, "smallest", INT_MIN);
     },
     {{"negative", "-5"}, {"result", "61001"}, {"smallest", "-2147483648"}}},
};

class AddTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddTest, KeepsUnitsSortedAndReplacesWithoutRegardToCase) {
    Map map = emptyMap();
    std::string output = console([&] { GetParam().fill(map.get()); });
    EXPECT_EQ(output, "");
    EXPECT_EQ(unitsOf(map.get()), GetParam().units);
    EXPECT_EQ(map->json_text, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, AddTest, ::testing::ValuesIn(kAddCases), korvidane_test::labelName);

TEST(AddToFullMap, RefusesANewKeyButStillReplaces) {
    Map map = fullMap();
    addKorvidaneJsonMapUnit(map.get(), "extra", "x");
    addKorvidaneJsonMapUnit(map.get(), "extra", bytes("x"), 1);
    addKorvidaneJsonMapUnit(map.get(), "K000", "replaced");
    ASSERT_EQ(map->count, 128u);
    EXPECT_EQ(take(getKorvidaneJsonCharType(map.get(), "extra")), "<null>");
    EXPECT_STREQ(map->units[0].key, "k000");
    EXPECT_STREQ(map->units[0].value, "replaced");
}

// --- byte-buffer form -------------------------------------------------------

struct ByteCase {
    const char* label;
    std::function<void(KorvidaneJsonMap*)> fill;
    const char* text;    // expected text value of "k", null for none
    std::string binary;  // expected binary value of "k"
};

// Rows print as their label in test names and failures.
void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.label; }

const ByteCase kByteCases[] = {
    {"a new key holds only the bytes",
     [](KorvidaneJsonMap* m) { addKorvidaneJsonMapUnit(m, "k", bytes("a\0c"), 3); }, nullptr,
     std::string("a\0c", 3)},
    {"an existing key keeps its text beside the bytes",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "K", "text");
         addKorvidaneJsonMapUnit(m, "k", bytes("xy"), 2);
     },
     "text", "xy"},
    {"new bytes replace old ones",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "k", bytes("old"), 3);
         addKorvidaneJsonMapUnit(m, "k", bytes("n"), 1);
     },
     nullptr, "n"},
    {"a length of zero stores nothing",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "k", "text");
         addKorvidaneJsonMapUnit(m, "k", bytes("xy"), 0);
     },
     "text", ""},
};

class ByteAddTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteAddTest, StoresACopyOfTheBytes) {
    const ByteCase& c = GetParam();
    Map map = emptyMap();
    c.fill(map.get());
    ASSERT_EQ(map->count, 1u);
    const KorvidaneJsonUnit& unit = map->units[0];
    EXPECT_EQ(unit.value != nullptr ? std::string(unit.value) : "<null>",
              c.text != nullptr ? c.text : "<null>");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unit.binary), unit.binary_length), c.binary);
    EXPECT_EQ(unit.binary == nullptr, c.binary.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, ByteAddTest, ::testing::ValuesIn(kByteCases), korvidane_test::labelName);

// More bytes than a buffer may hold, so the copy cannot be made.
constexpr uint64_t kTooLong = uint64_t{1} << 32;

TEST(ByteAddCopyFails, ReportsAndStoresNothing) {
    Map map = emptyMap();
    addKorvidaneJsonMapUnit(map.get(), "old", bytes("xy"), 2);
    struct {
        const char* label;
        const char* key;
    } rows[] = {{"a new key is not added", "new"}, {"an existing key keeps its bytes", "OLD"}};
    for (const auto& row : rows) {
        std::string output =
            console([&] { addKorvidaneJsonMapUnit(map.get(), row.key, bytes("z"), kTooLong); });
        EXPECT_EQ(output, korvidane_test::memoryFail("Json")) << row.label;
        ASSERT_EQ(map->count, 1u) << row.label;
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(map->units[0].binary), map->units[0].binary_length),
            "xy")
            << row.label;
    }
}

// --- binary search ----------------------------------------------------------

class SearchTest : public ::testing::Test {
protected:
    // A full map of keys in mixed case, added out of order.
    void SetUp() override {
        for (int i = KORVIDANE_JSON_MAP_UNITS - 1; i >= 0; --i) {
            std::string key = keyNumber(i);
            if (i % 2 == 1) key[0] = 'K';
            addKorvidaneJsonMapUnit(map_.get(), key.c_str(), ("v" + std::to_string(i)).c_str());
        }
    }
    std::string search(const std::string& key, int low, int high) {
        KorvidaneJsonUnit sought{};
        sought.key = const_cast<char*>(key.c_str());
        return take(BinarySearchKorvidaneJsonMap(map_.get(), sought, low, high));
    }
    std::string search(const std::string& key) { return search(key, 0, static_cast<int>(map_->count) - 1); }

    Map map_ = emptyMap();
};

TEST_F(SearchTest, FindsEveryKeyInAnyCase) {
    for (int i = 0; i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        std::string lower = keyNumber(i), upper = keyNumber(i);
        upper[0] = 'K';
        EXPECT_EQ(search(lower), "v" + std::to_string(i)) << lower;
        EXPECT_EQ(search(upper), "v" + std::to_string(i)) << upper;
    }
}

TEST_F(SearchTest, MissesKeysOutsideTheMapOrTheRange) {
    struct {
        const char* label;
        std::string key;
        int low, high;
    } rows[] = {
        {"before the first key", "a", 0, 127},
        {"after the last key", "z", 0, 127},
        {"between two keys", "k050a", 0, 127},
        {"outside the range asked for", "k090", 0, 49},
        {"a range past the last unit", "k000", 0, 128},
        {"a negative low index", "k000", -1, 127},
        {"an empty key", "", 0, 127},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(search(row.key, row.low, row.high), "<null>") << row.label;
    }
}

TEST(SearchEmptyMap, FindsNothing) {
    Map map = emptyMap();
    KorvidaneJsonUnit sought{};
    sought.key = const_cast<char*>("k");
    EXPECT_EQ(take(BinarySearchKorvidaneJsonMap(map.get(), sought, 0, -1)), "<null>");
}

TEST(SearchCaseTwins, ReturnsOneOfTheTwoValues) {
    Map map(getKorvidaneJsonMap(R"({"Pin": "1", "pin": "2"})"));
    ASSERT_NE(map, nullptr);
    std::string value = take(getKorvidaneJsonCharType(map.get(), "PIN"));
    EXPECT_TRUE(value == "1" || value == "2") << value;
}

// --- typed getters ----------------------------------------------------------

enum class Getter { Char, Long, Int, Float, Double, Bool, Has };

// The getter's result as text, so one table covers all of them.
std::string read(Getter getter, const KorvidaneJsonMap* map, const char* key) {
    char number[64];
    switch (getter) {
    case Getter::Char:
        return take(getKorvidaneJsonCharType(map, key));
    case Getter::Long:
        return std::to_string(getKorvidaneJsonLongType(map, key));
    case Getter::Int:
        return std::to_string(getKorvidaneJsonIntType(map, key));
    case Getter::Float:
        std::snprintf(number, sizeof number, "%g", getKorvidaneJsonFloatType(map, key));
        return number;
    case Getter::Double:
        std::snprintf(number, sizeof number, "%g", getKorvidaneJsonDoubleType(map, key));
        return number;
    case Getter::Bool:
        return getKorvidaneJsonBoolType(map, key) ? "true" : "false";
    case Getter::Has:
        return hasKorvidaneJsonKey(map, key) ? "true" : "false";
    }
    return "";
}

struct GetterCase {
    const char* label;
    Getter getter;
    const char* key;  // looked up in kGetterMap
    std::string expected;
};

// Rows print as their label in test names and failures.
void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.label; }

// Stored under the keys the rows look up (in another case where noted).
Map getterMap() {
    Map map = buildMap({{"Upper", "TRUE"},
                        {"Mixed", "False"},
                        {"Trailing", "12abc"},
                        {"Word", "abc"},
                        {"Negative", "-5"},
                        {"Padded", "  42"},
                        {"Big", "9007199254740993"},
                        {"One", "1"},
                        {"Yes", "yes"},
                        {"Title", "True"},
                        {"Empty", ""},
                        {"Half", "1.5"},
                        {"Exp", "2.5e1"},
                        {"Eighth", "0.125"},
                        {"SessionId", "ABCDEFGH_SID"},
                        {"Dir", "C:*dir"},
                        {"Dir_KorvidaneFlag", "true"},
                        {"Coded", "NDI="},
                        {"Coded_KorvidaneBase64Flag", "TRUE"},
                        {"Hidden", "dHJ1ZQ=="},
                        {"Hidden_KorvidaneBase64Flag", "true"}});
    addKorvidaneJsonMapUnit(map.get(), "NoText", nullptr);
    addKorvidaneJsonMapUnit(map.get(), "Bytes", bytes("42"), 2);
    addKorvidaneJsonMapUnit(map.get(), "Zeroed", bytes("4\0x"), 3);
    addKorvidaneJsonMapUnit(map.get(), "Star", "a*b");
    addKorvidaneJsonMapUnit(map.get(), "Star_KorvidaneFlag", bytes("true"), 4);
    return map;
}

const GetterCase kGetterCases[] = {
    {"text: the value under a key in another case", Getter::Char, "sessionid", "ABCDEFGH_SID"},
    {"text: an empty value", Getter::Char, "Empty", ""},
    {"text: a missing key gives null", Getter::Char, "Missing", "<null>"},
    {"text: a unit without a value gives null", Getter::Char, "NoText", "<null>"},
    {"text: a binary-only unit reads as its bytes", Getter::Char, "Bytes", "42"},
    {"text: the value decoded by its companion flag", Getter::Char, "dir", "C:\\dir"},
    {"text: a binary-only unit reads up to its first zero byte", Getter::Char, "Zeroed", "4"},
    {"text: a companion flag held as the bytes true counts", Getter::Char, "star", "a\\b"},
    {"long: TRUE is 1", Getter::Long, "Upper", "1"},
    {"long: the value decoded by its companion flag", Getter::Long, "Coded", "42"},
    {"long: False is 0", Getter::Long, "Mixed", "0"},
    {"long: 12abc is 12", Getter::Long, "Trailing", "12"},
    {"long: abc is 0", Getter::Long, "Word", "0"},
    {"long: -5 is -5", Getter::Long, "Negative", "-5"},
    {"long: leading blanks are skipped", Getter::Long, "Padded", "42"},
    {"long: 64-bit values are kept", Getter::Long, "Big", "9007199254740993"},
    {"long: a binary-only unit reads as its bytes", Getter::Long, "Bytes", "42"},
    {"long: a missing key gives 0", Getter::Long, "Missing", "0"},
    {"int: TRUE is 1", Getter::Int, "Upper", "1"},
    {"int: False is 0", Getter::Int, "Mixed", "0"},
    {"int: 12abc is 12", Getter::Int, "Trailing", "12"},
    {"int: abc is 0", Getter::Int, "Word", "0"},
    {"int: -5 is -5", Getter::Int, "Negative", "-5"},
    {"int: a missing key gives 0", Getter::Int, "Missing", "0"},
    {"bool: 1 is false", Getter::Bool, "One", "false"},
    {"bool: yes is false", Getter::Bool, "Yes", "false"},
    {"bool: True is true", Getter::Bool, "Title", "true"},
    {"bool: TRUE is true", Getter::Bool, "Upper", "true"},
    {"bool: the value decoded by its companion flag", Getter::Bool, "Hidden", "true"},
    {"bool: the empty text is false", Getter::Bool, "Empty", "false"},
    {"bool: a missing key gives false", Getter::Bool, "Missing", "false"},
    {"float: a decimal text", Getter::Float, "Half", "1.5"},
    {"float: an exponent", Getter::Float, "Exp", "25"},
    {"float: a word is 0", Getter::Float, "Word", "0"},
    {"float: a missing key gives 0", Getter::Float, "Missing", "0"},
    {"double: a decimal text", Getter::Double, "Eighth", "0.125"},
    {"double: a word is 0", Getter::Double, "Word", "0"},
    {"double: a missing key gives 0", Getter::Double, "Missing", "0"},
    {"presence: a text value", Getter::Has, "title", "true"},
    {"presence: an empty text value", Getter::Has, "Empty", "true"},
    {"presence: a binary-only unit", Getter::Has, "Bytes", "true"},
    {"presence: a unit without a value", Getter::Has, "NoText", "false"},
    {"presence: a missing key", Getter::Has, "Missing", "false"},
};

class GetterTest : public ::testing::TestWithParam<GetterCase> {};

TEST_P(GetterTest, ConvertsTheValueSilently) {
    const GetterCase& c = GetParam();
    Map map = getterMap();
    std::string result;
    std::string output = console([&] { result = read(c.getter, map.get(), c.key); });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(output, "");
}

INSTANTIATE_TEST_SUITE_P(Getters, GetterTest, ::testing::ValuesIn(kGetterCases), korvidane_test::labelName);

// --- null arguments ---------------------------------------------------------

struct NullCase {
    const char* label;
    std::function<std::string(KorvidaneJsonMap*)> call;  // the result as text
    std::string result;
    std::string argument;  // the argument the warning names
};

// Rows print as their label in test names and failures.
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.label; }

const NullCase kNullCases[] = {
    {"add text without a map",
     [](KorvidaneJsonMap*) {
         addKorvidaneJsonMapUnit(nullptr, "k", "v");
         return std::string();
     },
     "", "inputKorvidaneJson"},
    {"add text without a key",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, nullptr, "v");
         return std::string();
     },
     "", "Key"},
    {"add integer without a key",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, nullptr, 1);
         return std::string();
     },
     "", "Key"},
    {"add bytes without a map",
     [](KorvidaneJsonMap*) {
         addKorvidaneJsonMapUnit(nullptr, "k", bytes("x"), 1);
         return std::string();
     },
     "", "inputKorvidaneJson"},
    {"add bytes without bytes",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "k", nullptr, 1);
         return std::string();
     },
     "", "inputBytes"},
    {"search without a map",
     [](KorvidaneJsonMap*) {
         KorvidaneJsonUnit sought{};
         sought.key = const_cast<char*>("k");
         return take(BinarySearchKorvidaneJsonMap(nullptr, sought, 0, 0));
     },
     "<null>", "inputKorvidaneJson"},
    {"search without a key",
     [](KorvidaneJsonMap* m) { return take(BinarySearchKorvidaneJsonMap(m, KorvidaneJsonUnit{}, 0, 0)); },
     "<null>", "Key"},
    {"text getter without a map", [](KorvidaneJsonMap*) { return read(Getter::Char, nullptr, "k"); },
     "<null>", "inputKorvidaneJson"},
    {"text getter without a key", [](KorvidaneJsonMap* m) { return read(Getter::Char, m, nullptr); },
     "<null>", "inputKey"},
    {"long getter without a map", [](KorvidaneJsonMap*) { return read(Getter::Long, nullptr, "k"); }, "0",
     "inputKorvidaneJson"},
    {"int getter without a key", [](KorvidaneJsonMap* m) { return read(Getter::Int, m, nullptr); }, "0",
     "inputKey"},
    {"float getter without a map", [](KorvidaneJsonMap*) { return read(Getter::Float, nullptr, "k"); }, "0",
     "inputKorvidaneJson"},
    {"double getter without a key", [](KorvidaneJsonMap* m) { return read(Getter::Double, m, nullptr); }, "0",
     "inputKey"},
    {"bool getter without a map", [](KorvidaneJsonMap*) { return read(Getter::Bool, nullptr, "k"); }, "false",
     "inputKorvidaneJson"},
    {"presence without a key", [](KorvidaneJsonMap* m) { return read(Getter::Has, m, nullptr); }, "false",
     "inputKey"},
    {"serialisation without a map",
     [](KorvidaneJsonMap*) { return take(getKorvidaneMapString(nullptr, true)); }, "<null>",
     "inputKorvidaneJson"},
    {"unit order without a first unit",
     [](KorvidaneJsonMap* m) { return std::to_string(compareKorvidaneJsonUnit(nullptr, &m->units[0])); },
     "100", "inputA"},
    {"unit order without a second unit",
     [](KorvidaneJsonMap* m) { return std::to_string(compareKorvidaneJsonUnit(&m->units[0], nullptr)); },
     "100", "inputB"},
};

class NullArgumentTest : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullArgumentTest, WarnsNamingTheArgumentAndChangesNothing) {
    const NullCase& c = GetParam();
    Map map = buildMap({{"k", "v"}});
    std::string result;
    std::string output = console([&] { result = c.call(map.get()); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(output, nullParameter(c.argument, "Json"));
    EXPECT_EQ(unitsOf(map.get()), (Units{{"k", "v"}}));
}

INSTANTIATE_TEST_SUITE_P(Arguments, NullArgumentTest, ::testing::ValuesIn(kNullCases),
                         korvidane_test::labelName);

// --- strict key check -------------------------------------------------------

class StrictKeyCheckTest : public ::testing::Test {
protected:
    void TearDown() override { setJsonCheck(false); }
    Map map_ = buildMap({{"FunctionName", "KorvidaneEcho"}});
};

TEST_F(StrictKeyCheckTest, ReportsMissingKeysWithoutTheProductWord) {
    struct {
        const char* label;
        const char* key;
        bool reported;
    } rows[] = {
        {"a missing plain key", "SessionId", true},
        {"a missing key with the product word", "KorvidaneMode", false},
        {"the product word counts only as written", "korvidaneMode", true},
        {"a missing key with topui", "topuiWindow", false},
        {"a key that is present", "functionname", false},
    };
    for (const auto& row : rows) {
        setJsonCheck(true);
        std::string output = console([&] { take(getKorvidaneJsonCharType(map_.get(), row.key)); });
        EXPECT_EQ(output, row.reported ? korvidane_test::warning("Json map key not found: ", row.key) : "")
            << row.label;
        EXPECT_EQ(getJsonErrorCode(), row.reported ? KORVIDANE_JSON_KEY_NOT_FOUND : 0) << row.label;
    }
}

TEST_F(StrictKeyCheckTest, KeepsTheCodeUntilSwitchedOnAgain) {
    setJsonCheck(true);
    take(getKorvidaneJsonCharType(map_.get(), "SessionId"));
    setJsonCheck(false);
    EXPECT_EQ(getJsonErrorCode(), KORVIDANE_JSON_KEY_NOT_FOUND);
    std::string output = console([&] { take(getKorvidaneJsonCharType(map_.get(), "SessionId")); });
    EXPECT_EQ(output, "");
    setJsonCheck(true);
    EXPECT_EQ(getJsonErrorCode(), 0);
}

// The switch and the code are per thread: listener threads look keys up at
// once, and each reads what its own lookups left.
TEST_F(StrictKeyCheckTest, SwitchAndCodeBelongToTheCallingThread) {
    setJsonCheck(true);
    take(getKorvidaneJsonCharType(map_.get(), "SessionId"));
    std::string otherOutput;
    int otherCodeBefore = -1;
    int otherCodeAfter = -1;
    std::thread other([&] {
        otherCodeBefore = getJsonErrorCode();
        // Off on this thread: the missing key is not reported.
        otherOutput = console([&] { take(getKorvidaneJsonCharType(map_.get(), "SessionId")); });
        // Switching on here clears only this thread's code.
        setJsonCheck(true);
        take(getKorvidaneJsonCharType(map_.get(), "FunctionName"));
        otherCodeAfter = getJsonErrorCode();
        setJsonCheck(false);
    });
    other.join();
    EXPECT_EQ(otherCodeBefore, 0);
    EXPECT_EQ(otherOutput, "");
    EXPECT_EQ(otherCodeAfter, 0);
    EXPECT_EQ(getJsonErrorCode(), KORVIDANE_JSON_KEY_NOT_FOUND);
}

}  // namespace

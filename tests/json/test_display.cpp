// The console listing of a map: banner lines, one line per unit, and the
// masking rules in their order.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "json_test_support.h"

namespace {

using json_test::Map;
using json_test::Units;
using korvidane_test::console;
using korvidane_test::normal;

const std::string kStart = normal("= DISPLAY PARAMETER", " ===== start =====");
const std::string kEnd = normal("= DISPLAY PARAMETER", " ===== end =====");

const std::string kKey119(119, 'h');
const std::string kKey120(120, 'h');

struct DisplayCase {
    const char* label;
    Units units;  // added in this order
    Units shown;  // key and shown text, in map order
};

// Rows print as their label in test names and failures.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.label; }

const DisplayCase kDisplayCases[] = {
    {"a plain value is shown", {{"Name", "Bob"}}, {{"Name", "Bob"}}},
    {"a PIN key masks one star per byte", {{"PinCode", "1234"}}, {{"PinCode", "****"}}},
    {"pw and pass mask too",
     {{"newPW", "abc"}, {"Password", "secret"}},
     {{"newPW", "***"}, {"Password", "******"}}},
    {"containment is plain: shipping and compass are masked",
     {{"shipping", "fast"}, {"compass", "N"}},
     {{"compass", "*"}, {"shipping", "****"}}},
    {"an empty masked value shows no stars", {{"pin", ""}}, {{"pin", ""}}},
    {"a hide flag set to true masks its key",
     {{"Name", "Bob"}, {"Name_KorvidaneHide", "true"}},
     {{"Name", "***"}, {"Name_KorvidaneHide", "true"}}},
    {"a hide flag counts in any case",
     {{"Name", "Bob"}, {"name_korvidanehide", "TRUE"}},
     {{"Name", "***"}, {"name_korvidanehide", "TRUE"}}},
    {"a hide flag set to false leaves the value",
     {{"Name", "Bob"}, {"Name_KorvidaneHide", "false"}},
     {{"Name", "Bob"}, {"Name_KorvidaneHide", "false"}}},
    {"a hide flag is read as sent, not decoded",
     {{"Name", "Bob"},
      {"Name_KorvidaneHide", "dHJ1ZQ=="},
      {"Name_KorvidaneHide_KorvidaneBase64Flag", "true"}},
     {{"Name", "Bob"},
      {"Name_KorvidaneHide", "dHJ1ZQ=="},
      {"Name_KorvidaneHide_KorvidaneBase64Flag", "true"}}},
    {"a hide flag set to 1 leaves the value",
     {{"Name", "Bob"}, {"Name_KorvidaneHide", "1"}},
     {{"Name", "Bob"}, {"Name_KorvidaneHide", "1"}}},
    {"control keys with the product word stay readable",
     {{"PIN_KorvidaneEncryptFlag", "true"}},
     {{"PIN_KorvidaneEncryptFlag", "true"}}},
    {"the product word wins over a hide flag",
     {{"KorvidaneMode", "1"}, {"KorvidaneMode_KorvidaneHide", "true"}},
     {{"KorvidaneMode", "1"}, {"KorvidaneMode_KorvidaneHide", "true"}}},
    {"a PIN key stays masked when its hide flag is false",
     {{"Pin", "1234"}, {"Pin_KorvidaneHide", "false"}},
     {{"Pin", "****"}, {"Pin_KorvidaneHide", "false"}}},
    {"the shared secret is always masked",
     {{"Korvidane_share_secret", "0123456789"}},
     {{"Korvidane_share_secret", "**********"}}},
    {"the shared secret is masked in any case",
     {{"KORVIDANE_SHARE_SECRET", "abc"}},
     {{"KORVIDANE_SHARE_SECRET", "***"}}},
    {"a product word after a PIN word keeps the key readable",
     {{"PinKorvidaneFlag", "1"}},
     {{"PinKorvidaneFlag", "1"}}},
    {"a PIN word right after a letter that began no word is masked", {{"ppin", "12"}}, {{"ppin", "**"}}},
    {"a pw word right after a p is masked", {{"upPW", "ab"}}, {{"upPW", "**"}}},
    {"a product word right after a k counts", {{"kKorvidaneP", "x"}}, {{"kKorvidaneP", "x"}}},
    {"a word cut off by the end of the key masks nothing", {{"xPa", "ab"}}, {{"xPa", "ab"}}},
    {"a cut-off product word leaves the PIN word to mask", {{"KorvidanPin", "12"}}, {{"KorvidanPin", "**"}}},
    {"values are shown as stored, escapes and all", {{"Text", "a\\u0041"}}, {{"Text", "a\\u0041"}}},
    // Keys on either side of the length where the labels no longer fit
    // beside each other in a small buffer.
    {"a hide flag of a key of 119 characters masks it",
     {{kKey119, "Bob"}, {kKey119 + "_KorvidaneHide", "true"}},
     {{kKey119, "***"}, {kKey119 + "_KorvidaneHide", "true"}}},
    {"a hide flag of a key of 120 characters masks it",
     {{kKey120, "Bob"}, {kKey120 + "_KorvidaneHide", "true"}},
     {{kKey120, "***"}, {kKey120 + "_KorvidaneHide", "true"}}},
    {"a long key with the PIN word inside is masked",
     {{std::string(300, 'x') + "PiN", "12"}},
     {{std::string(300, 'x') + "PiN", "**"}}},
    {"a long key is shown whole", {{std::string(5000, 'n'), "v"}}, {{std::string(5000, 'n'), "v"}}},
};

std::string listing(const Units& shown) {
    std::string text = kStart;
    for (const auto& [key, value] : shown) text += normal(key + ": ", value);
    return text + kEnd;
}

class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, ListsEveryUnitBetweenTheBanners) {
    Map map = json_test::buildMap(GetParam().units);
    std::string output = console([&] { showKorvidaneJsonMap(map.get()); });
    EXPECT_EQ(output, listing(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Rules, DisplayTest, ::testing::ValuesIn(kDisplayCases), korvidane_test::labelName);

// The hide mark is found whatever the case of its suffix, and a key that
// only contains the suffix somewhere else marks nothing.
const DisplayCase kHideMarkCases[] = {
    {"the suffix in capitals hides",
     {{"Name", "Bob"}, {"NAME_KORVIDANEHIDE", "true"}},
     {{"Name", "***"}, {"NAME_KORVIDANEHIDE", "true"}}},
    {"the suffix in lower case hides",
     {{"Name", "Bob"}, {"name_korvidanehide", "TRUE"}},
     {{"Name", "***"}, {"name_korvidanehide", "TRUE"}}},
    {"the suffix alone hides the empty key",
     {{"", "Bob"}, {"_KorvidaneHide", "true"}},
     {{"", "***"}, {"_KorvidaneHide", "true"}}},
    {"a suffix inside a key hides nothing",
     {{"Name", "Bob"}, {"Name_KorvidaneHideX", "true"}},
     {{"Name", "Bob"}, {"Name_KorvidaneHideX", "true"}}},
    {"a mark for another key hides only that key",
     {{"Name", "Bob"}, {"Age", "9"}, {"Age_KorvidaneHide", "true"}},
     {{"Age", "*"}, {"Age_KorvidaneHide", "true"}, {"Name", "Bob"}}},
};

INSTANTIATE_TEST_SUITE_P(HideMarks, DisplayTest, ::testing::ValuesIn(kHideMarkCases),
                         korvidane_test::labelName);

TEST(DisplayWithoutText, NamesBinaryAndEmptyUnits) {
    Map map = json_test::emptyMap();
    addKorvidaneJsonMapUnit(map.get(), "blob", reinterpret_cast<const unsigned char*>("\x01\x02"), 2);
    addKorvidaneJsonMapUnit(map.get(), "nothing", nullptr);
    addKorvidaneJsonMapUnit(map.get(), "pinBlob", reinterpret_cast<const unsigned char*>("1"), 1);
    std::string output = console([&] { showKorvidaneJsonMap(map.get()); });
    EXPECT_EQ(output,
              listing({{"blob", "[binary_value]"}, {"nothing", "[empty]"}, {"pinBlob", "[binary_value]"}}));
}

TEST(DisplayNullMap, PrintsOnlyTheBanners) {
    EXPECT_EQ(console([] { showKorvidaneJsonMap(nullptr); }), kStart + kEnd);
}

TEST(DisplayParsedRequest, MasksThePinOfARealRequest) {
    Map map(getKorvidaneJsonMap(R"({"FunctionName": "Sign", "PIN": "123456", "SessionId": "ABCDEFGH_SID"})"));
    ASSERT_NE(map, nullptr);
    std::string output = console([&] { showKorvidaneJsonMap(map.get()); });
    EXPECT_EQ(output, listing({{"FunctionName", "Sign"}, {"PIN", "******"}, {"SessionId", "ABCDEFGH_SID"}}));
}

// A hide flag that is itself marked as encrypted must not make the listing
// and the decoding of the flag start each other again.
TEST(DisplayEncryptedHideFlag, ListsTheMapOnceAndReturns) {
    Map map(getKorvidaneJsonMap(
        R"({"X": "Bob", "X_KorvidaneHide": "true", "X_KorvidaneHide_KorvidaneEncryptFlag": "true"})"));
    ASSERT_NE(map, nullptr);
    std::string output = console([&] { showKorvidaneJsonMap(map.get()); });
    EXPECT_EQ(output, listing({{"X", "***"},
                               {"X_KorvidaneHide", "true"},
                               {"X_KorvidaneHide_KorvidaneEncryptFlag", "true"}}));
}

}  // namespace

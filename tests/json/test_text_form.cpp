// The reply body: units written in key order, values raw or Base64.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "json_test_support.h"

namespace {

using json_test::Map;

struct TextCase {
    const char* label;
    std::function<Map()> map;
    bool base64;
    std::string text;
};

// Rows print as their label in test names and failures.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

std::string repeated(const std::string& part, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += part;
    return text;
}

const TextCase kTextCases[] = {
    {"a map without units", json_test::emptyMap, true, "{}"},
    {"two units, raw",
     [] {
         return json_test::buildMap({{"SessionID", "abc"}, {"result", "0"}});
     },
     false, R"({"result": "0", "SessionID": "abc"})"},
    {"two units, Base64",
     [] {
         return json_test::buildMap({{"SessionID", "abc"}, {"result", "0"}});
     },
     true, R"({"result": "MA==", "SessionID": "YWJj"})"},
    {"an empty value, Base64",
     [] {
         return json_test::buildMap({{"a", ""}});
     },
     true, R"({"a": ""})"},
    {"one and two padding characters",
     [] {
         return json_test::buildMap({{"a", "A"}, {"b", "AB"}, {"c", "ABC"}});
     },
     true, R"({"a": "QQ==", "b": "QUI=", "c": "QUJD"})"},
    {"bytes above 127 are encoded as they are, with + and /",
     [] {
         return json_test::buildMap({{"name", "Zo\xc3\xab"}, {"plus", "\xfb\xef\xbe"}});
     },
     true, R"({"name": "Wm/Dqw==", "plus": "++++"})"},
    {"quotes and backslashes are written unchanged",
     [] {
         return json_test::buildMap({{"k\"", "a\\\"b"}});
     },
     false, "{\"k\"\": \"a\\\"b\"}"},
    {"a multi-line answer, Base64",
     [] {
         return json_test::buildMap({{"result", "line 1\nline 2"}});
     },
     true, R"({"result": "bGluZSAxCmxpbmUgMg=="})"},
    {"units without text are skipped",
     [] {
         Map map = json_test::buildMap({{"b", "2"}});
         addKorvidaneJsonMapUnit(map.get(), "a", nullptr);
         addKorvidaneJsonMapUnit(map.get(), "c", reinterpret_cast<const unsigned char*>("x"), 1);
         return map;
     },
     false, R"({"b": "2"})"},
    {"units without text are skipped, Base64",
     [] {
         Map map = json_test::buildMap({{"b", "2"}, {"d", "longer value"}});
         addKorvidaneJsonMapUnit(map.get(), "a", nullptr);
         addKorvidaneJsonMapUnit(map.get(), "c", reinterpret_cast<const unsigned char*>("x"), 1);
         return map;
     },
     true, R"({"b": "Mg==", "d": "bG9uZ2VyIHZhbHVl"})"},
    {"a long value, Base64",
     [] {
         return json_test::buildMap({{"result", std::string(3000, 'A') + "AB"}});
     },
     true, R"({"result": ")" + repeated("QUFB", 1000) + R"(QUI="})"},
    {"a binary-only unit alone gives an empty object",
     [] {
         Map map = json_test::emptyMap();
         addKorvidaneJsonMapUnit(map.get(), "a", reinterpret_cast<const unsigned char*>("x"), 1);
         return map;
     },
     true, "{}"},
    {"a parsed map is written in key order",
     [] { return Map(getKorvidaneJsonMap(R"({"b": "2", "A": "1", "c": "x\ny"})")); }, false,
     "{\"A\": \"1\", \"b\": \"2\", \"c\": \"x\ny\"}"},
};

class TextFormTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFormTest, WritesTheExactText) {
    Map map = GetParam().map();
    ASSERT_NE(map, nullptr);
    std::string text;
    std::string output = korvidane_test::console(
        [&] { text = korvidane_test::take(getKorvidaneMapString(map.get(), GetParam().base64)); });
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(output, "");
}

INSTANTIATE_TEST_SUITE_P(Maps, TextFormTest, ::testing::ValuesIn(kTextCases), korvidane_test::labelName);

TEST(TextFormFullMap, WritesAll128Units) {
    Map map = json_test::emptyMap();
    std::string expected = "{";
    for (int i = 0; i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        std::string key = "k" + std::to_string(1000 + i);
        addKorvidaneJsonMapUnit(map.get(), key.c_str(), i);
        expected += (i > 0 ? ", \"" : "\"") + key + "\": \"" + std::to_string(i) + "\"";
    }
    EXPECT_EQ(korvidane_test::take(getKorvidaneMapString(map.get(), false)), expected + "}");
}

}  // namespace

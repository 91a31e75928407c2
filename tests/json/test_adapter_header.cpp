// The adapter header as a C adapter uses it: same layout in C and C++, and a
// C adapter reading a parsed request through its entry points.
#include <cstddef>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "json_test_support.h"

extern "C" {
callJsonMapMethodFunc korvidaneSampleJsonMapEntry(void);
callMethodFunc korvidaneSampleTextEntry(void);
void korvidaneSampleLayout(size_t layout[8]);
}

namespace {

TEST(AdapterHeader, LaysOutTheRecordsAsCDoes) {
    size_t c[8];
    korvidaneSampleLayout(c);
    struct {
        const char* label;
        size_t fromC, fromCpp;
    } rows[] = {
        {"unit size", c[0], sizeof(KorvidaneJsonUnit)},
        {"unit value", c[1], offsetof(KorvidaneJsonUnit, value)},
        {"unit binary", c[2], offsetof(KorvidaneJsonUnit, binary)},
        {"unit binary_length", c[3], offsetof(KorvidaneJsonUnit, binary_length)},
        {"map size", c[4], sizeof(KorvidaneJsonMap)},
        {"map json_text", c[5], offsetof(KorvidaneJsonMap, json_text)},
        {"map count", c[6], offsetof(KorvidaneJsonMap, count)},
        {"unit key", c[7], offsetof(KorvidaneJsonUnit, key)},
    };
    for (const auto& row : rows) EXPECT_EQ(row.fromC, row.fromCpp) << row.label;
    EXPECT_EQ(offsetof(KorvidaneJsonMap, json_text), KORVIDANE_JSON_MAP_UNITS * sizeof(KorvidaneJsonUnit));
}

TEST(AdapterHeader, CAdapterReadsARequestAndBuiltMaps) {
    const std::string text = R"({"FunctionName": "Sign", "b": "2", "A": "1"})";
    json_test::Map request(getKorvidaneJsonMap(text.c_str()));
    ASSERT_NE(request, nullptr);
    json_test::Map built = json_test::buildMap({{"functionname", "Korvidane_GetVersion"}});
    addKorvidaneJsonMapUnit(built.get(), "blob", reinterpret_cast<const unsigned char*>("xyz"), 3);

    callJsonMapMethodFunc mapEntry = korvidaneSampleJsonMapEntry();
    callMethodFunc textEntry = korvidaneSampleTextEntry();
    struct {
        const char* label;
        char* answer;
        std::string expected;
    } rows[] = {
        {"map entry, parsed request", mapEntry(request.get(), "Sign"),
         "Sign|3|A=1;b=2;FunctionName=Sign;|" + text},
        {"map entry, built map", mapEntry(built.get(), "Korvidane_GetVersion"),
         "Korvidane_GetVersion|2|blob=[3 bytes];functionname=Korvidane_GetVersion;|(none)"},
        {"text entry, parsed request", textEntry(request->json_text), text},
        {"text entry, built map", textEntry(built->json_text), "(none)"},
    };
    for (const auto& row : rows) EXPECT_EQ(korvidane_test::take(row.answer), row.expected) << row.label;
}

}  // namespace

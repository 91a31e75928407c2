// The texts of a parsed request are wiped before their blocks go back to
// the heap: the text a map takes over, and the values whose escapes are
// undone in their own copies.
#include <gtest/gtest.h>

#include <string>

#include "buffers.h"
#include "free_watch.h"
#include "json.h"
#include "test_support.h"

namespace {

using korvidane_test::FreeWatch;

// Base64 and JSON need no escaping for it, and nothing else holds it.
const char kMarker[] = "UGFyc2VkU2VjcmV0VmFsdWU";

struct ParsedText {
    const char* label;
    std::string text;
};

class ParsedTexts : public ::testing::TestWithParam<ParsedText> {};

// The value shrinks by one byte per escape, so escapes ahead of the marker
// leave a whole marker behind the new end unless that end is cleared.
TEST_P(ParsedTexts, LeaveNoMarkerInFreedBlocks) {
    const FreeWatch watch(kMarker);
    {
        const korvidane_test::StdoutCapture quiet;
        KorvidaneJsonMap* map = takeKorvidaneJsonMap(newMem(GetParam().text.c_str()));
        KorvidaneJsonFinal(map);
        map = getKorvidaneJsonMap(GetParam().text.c_str());
        KorvidaneJsonFinal(map);
    }
    EXPECT_GT(watch.searched(), 0u);
    EXPECT_EQ(watch.unwiped(), 0u);
}

std::string escapesThenMarker() {
    std::string escapes;
    for (size_t i = 0; i < sizeof kMarker; ++i) escapes += "\\n";
    return escapes + kMarker;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParsedTexts,
    ::testing::Values(ParsedText{"Plain", std::string(R"({"a": ")") + kMarker + "\"}"},
                      ParsedText{"EscapesAheadOfTheMarker", R"({"a": ")" + escapesThenMarker() + "\"}"},
                      ParsedText{"Unparsable", std::string(R"({"a": ")") + kMarker},
                      ParsedText{"KeyWithoutValue", std::string(R"({")") + kMarker + "\"}"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

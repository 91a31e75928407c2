// The request text a connection collects: every block it has held is
// wiped before it goes back to the heap, while it grows and when the
// request ends.
#include <gtest/gtest.h>

#include <string>

#include "encoding.h"
#include "free_watch.h"
#include "service_internal.h"

namespace {

// Base64 characters, as the "Parameter" text carries them.
const char kMarker[] = "U2VjcmV0UGluMTIzNDU2Nzg5MA";

struct Pieces {
    const char* label;
    size_t before;  // characters sent ahead of the marker's piece
    size_t after;   // characters of the pieces that follow it
};

class ParameterText : public ::testing::TestWithParam<Pieces> {};

TEST_P(ParameterText, LeavesNoUnwipedCopyBehind) {
    const std::string before(GetParam().before, 'A');
    const std::string after(GetParam().after, 'B');
    auto* record = new connection_info_struct;
    korvidane_test::FreeWatch watch(kMarker);
    iterate_post(record, MHD_POSTDATA_KIND, "Parameter", nullptr, nullptr, nullptr, before.data(), 0,
                 before.size());
    iterate_post(record, MHD_POSTDATA_KIND, "Parameter", nullptr, nullptr, nullptr, kMarker, 0,
                 sizeof kMarker - 1);
    // Piece by piece, as the post processor hands them over.
    for (size_t at = 0; at < after.size(); at += 1000)
        iterate_post(record, MHD_POSTDATA_KIND, "Parameter", nullptr, nullptr, nullptr, after.data() + at, 0,
                     std::min<size_t>(1000, after.size() - at));
    ASSERT_NE(record->parameter.find(kMarker), std::string::npos);
    delete record;
    EXPECT_EQ(watch.unwiped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Growth, ParameterText,
                         ::testing::Values(Pieces{"MarkerAloneThenGrowing", 0, 100000},
                                           Pieces{"MarkerInTheMiddle", 5000, 100000},
                                           Pieces{"MarkerLast", 70000, 0}, Pieces{"ShortText", 0, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// The text goes as soon as it is decoded, long before the record: its
// form escapes undone in place first, as the admission does, which moves
// the marker towards the start and leaves its tail behind the new end.
class ReleasedParameter : public ::testing::TestWithParam<Pieces> {};

TEST_P(ReleasedParameter, IsWipedAndGivesItsBufferBack) {
    std::string text;
    for (size_t i = 0; i < GetParam().before; ++i) text += "%2B";
    text += kMarker + std::string(GetParam().after, 'B');
    auto* record = new connection_info_struct;
    iterate_post(record, MHD_POSTDATA_KIND, "Parameter", nullptr, nullptr, nullptr, text.data(), 0,
                 text.size());
    korvidane_test::FreeWatch watch(kMarker);
    undoBase64FormEscapes(record->parameter.data());
    record->releaseParameter();
    EXPECT_EQ(watch.unwiped(), 0u);
    EXPECT_TRUE(record->parameter.empty());
    EXPECT_LT(record->parameter.capacity(), sizeof kMarker);
    delete record;
    EXPECT_EQ(watch.unwiped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReleasedParameter,
                         ::testing::Values(Pieces{"EscapesAheadOfTheMarker", 40, 100000},
                                           Pieces{"MarkerAlone", 0, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// A text short enough to live inside the record's own string is wiped
// there: no allocator sees it, and a release that moves an empty text in
// overwrites only its first byte.
TEST(ShortParameter, IsWipedInsideTheRecord) {
    const std::string text = "U2VjcmV0UGlu";
    auto* record = new connection_info_struct;
    iterate_post(record, MHD_POSTDATA_KIND, "Parameter", nullptr, nullptr, nullptr, text.data(), 0,
                 text.size());
    ASSERT_EQ(record->parameter, text.c_str());
    record->releaseParameter();
    const std::string inside(reinterpret_cast<const char*>(record), sizeof *record);
    EXPECT_EQ(inside.find(text.substr(1)), std::string::npos);
    EXPECT_TRUE(record->parameter.empty());
    delete record;
}

}  // namespace

// The bank card reader's reading of the card's BER-TLV data: found where
// the value is, and refused, without a read past the bytes, where the data
// are cut short or malformed (each case's bytes sit in a buffer of exactly
// their size, so that AddressSanitizer sees any read beyond).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_test_support.h"

extern "C" {
#include "emv.h"
}

namespace {

using crypto_test::fromHex;
using crypto_test::toHex;

struct TlvCase {
    const char* label;
    const char* data;
    unsigned tag;
    const char* value;  // nullptr: not found
};

class EmvFindTest : public ::testing::TestWithParam<TlvCase> {};

TEST_P(EmvFindTest, FindsTheValueOrNothing) {
    const TlvCase& tlv = GetParam();
    const std::vector<unsigned char> bytes = fromHex(tlv.data);
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    exact.shrink_to_fit();
    const unsigned char* value = nullptr;
    size_t length = 0;
    const int found = emv_find(exact.data(), exact.size(), tlv.tag, &value, &length);
    if (tlv.value == nullptr) {
        EXPECT_EQ(found, 0);
        return;
    }
    ASSERT_EQ(found, 1);
    EXPECT_EQ(toHex(value, length), tlv.value);
}

INSTANTIATE_TEST_SUITE_P(Tlv, EmvFindTest,
                         ::testing::Values(TlvCase{"Primitive", "5A021234", 0x5A, "1234"},
                                           TlvCase{"SecondOfTwo", "5001415A021234", 0x5A, "1234"},
                                           TlvCase{"InsideATemplate", "70045A021234", 0x5A, "1234"},
                                           TlvCase{"TwoLevelsDown", "6F06A5045A021234", 0x5A, "1234"},
                                           TlvCase{"TwoByteTag", "5F2403291231", 0x5F24, "291231"},
                                           TlvCase{"TwoByteTagNotOneByte", "5F2403291231", 0x5F, nullptr},
                                           TlvCase{"LongFormLength", "5A81021234", 0x5A, "1234"},
                                           TlvCase{"TwoByteLength", "5A8200021234", 0x5A, "1234"},
                                           TlvCase{"PaddingBetween", "0000FF5A021234", 0x5A, "1234"},
                                           TlvCase{"EmptyValue", "5A00", 0x5A, ""},
                                           TlvCase{"Missing", "5001415002", 0x5A, nullptr},
                                           TlvCase{"NoBytes", "", 0x5A, nullptr},
                                           TlvCase{"ValueCutShort", "5A0312", 0x5A, nullptr},
                                           TlvCase{"TemplateLongerThanData", "70055A021234", 0x5A, nullptr},
                                           TlvCase{"InnerLongerThanTemplate", "70035A021234", 0x5A, nullptr},
                                           TlvCase{"TagCutShort", "5F", 0x5F24, nullptr},
                                           TlvCase{"LengthMissing", "5A", 0x5A, nullptr},
                                           TlvCase{"LengthBytesCutShort", "5A8200", 0x5A, nullptr},
                                           TlvCase{"LengthOfFiveBytes", "5A850000000002", 0x5A, nullptr},
                                           TlvCase{"EndlessTag", "5FFFFFFFFF0100", 0x5A, nullptr},
                                           TlvCase{"IndefiniteLength", "70805A0212340000", 0x5A, nullptr}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file locator read from the card: each entry names a real SFI and a
// record range; anything else is refused before a command goes out.
TEST(EmvRecords, AMalformedFileLocatorIsRefusedWithoutACommand) {
    CardChannel channel{};
    EmvCardData data;
    for (const char* locator : {"00010100", "F8010100",
                                "08010000"
                                "00010100"}) {
        SCOPED_TRACE(locator);
        const std::vector<unsigned char> afl = fromHex(locator);
        CardFailure failure{};
        EXPECT_EQ(emv_readRecords(&channel, afl.data(), afl.size(), &data, &failure), 0);
        EXPECT_STREQ(failure.name, "CardError");
    }
}

}  // namespace

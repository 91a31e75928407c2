// The generator and the resolver walk the same cells from the same seed.
#include <gtest/gtest.h>

#include <string>

#include "plant.h"
#include "whitebox.h"

using whitebox_test::plant;
using whitebox_test::resolve;

namespace {

const std::string kHexKey = "00112233445566778899AABBCCDDEEFF0123456789abcdefFEDCBA9876543210";
const std::string kFullBudget = "The quick brown fox jumps over the lazy dog; pack my box with five dozen";

struct RoundTrip {
    const char* label;
    std::string text;
    int plantedLength;  // characters handed to the generator
    long seed;
    std::string expected;
};

TEST(WhiteBoxWalk, ResolverReadsBackWhatTheGeneratorPlanted) {
    ASSERT_EQ(kFullBudget.size(), 72u);
    const RoundTrip cases[] = {
        {"64 hex digits with their terminator", kHexKey, 65, 0x5eed1234L, kHexKey},
        {"a text filling the whole budget of 72", kFullBudget, 72, 987654321L, kFullBudget},
        {"only the terminator gives the empty text", "", 1, 42L, ""},
        {"only the low 32 bits of the seed count", kHexKey, 65, 0x700000000L + 77, kHexKey},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        auto table = plant(c.text, c.plantedLength, 9, c.seed);
        EXPECT_EQ(table.planted, c.plantedLength);
        EXPECT_EQ(resolve(table, 9, c.seed), c.expected);
        EXPECT_EQ(resolve(table, 9, c.seed), c.expected) << "a second run gives the same text";
    }
}

TEST(WhiteBoxWalk, ResolverWithAnotherSeedDoesNotFindTheText) {
    auto table = plant(kHexKey, 65, 9, 1111);
    EXPECT_NE(resolve(table, 9, 2222), kHexKey);
}

struct Planting {
    const char* label;
    int tableSize;
    int coreSize;
    int length;
    int expected;
};

TEST(WhiteBoxWalk, GeneratorPlantsAtMostTheBudget) {
    const std::string longText(100, 'x');
    const Planting cases[] = {
        {"a text with terminator is planted whole", 9, 9, 65, 65},
        {"a text longer than the budget stops at 72", 9, 9, 100, 72},
        {"nothing for an empty text", 9, 9, 0, 0},
        {"nothing into a table of another size", 5, 9, 10, 0},
    };
    for (const Planting& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<signed char> plain(longText.begin(), longText.end());
        Core_TableSize = c.tableSize;
        QZWhiteBoxTable filler;
        Core_TableSize = c.coreSize;
        Core_CharPerTable = QZWhiteBoxCharPerTable(c.coreSize);
        Core_RandomSeed = 7;
        Core_PlainText = plain.data();
        Core_PlainTextLength = c.length;
        Core_Table = &filler;
        EXPECT_EQ(generateQZWhiteboxTable(), c.expected);
        Core_Table = nullptr;
        Core_PlainText = nullptr;
    }
}

struct Budget {
    int n;
    int expected;
};

TEST(WhiteBoxWalk, BudgetIsNinetyPercentTruncated) {
    const Budget cases[] = {{9, 72}, {1, 0}, {3, 8}, {10, 90}, {16, 230}};
    for (const Budget& c : cases) EXPECT_EQ(QZWhiteBoxCharPerTable(c.n), c.expected) << "n = " << c.n;
}

TEST(WhiteBoxWalk, ResolverRefusesMissingRows) {
    short row[9] = {};
    short* rows[9] = {row, row, row, row, row, row, row, row, nullptr};
    struct Case {
        const char* label;
        short** rows;
        int n;
    } cases[] = {
        {"null rows", nullptr, 9},
        {"a null row", rows, 9},
        {"size zero", rows, 0},
        {"negative size", rows, -3},
    };
    for (const Case& c : cases) EXPECT_EQ(getQZWhiteboxResult(c.rows, c.n, 1), nullptr) << c.label;
}

}  // namespace

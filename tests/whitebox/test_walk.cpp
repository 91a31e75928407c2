// The generator and the resolver walk the same cells from the same seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "whitebox_plant.h"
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
    long plantSeed;
    long resolveSeed;
    std::string expected;
};

TEST(WhiteBoxWalk, ResolverReadsBackWhatTheGeneratorPlanted) {
    ASSERT_EQ(kFullBudget.size(), 72u);
    const RoundTrip cases[] = {
        {"64 hex digits with their terminator", kHexKey, 65, 0x5eed1234L, 0x5eed1234L, kHexKey},
        {"a text filling the whole budget of 72", kFullBudget, 72, 987654321L, 987654321L, kFullBudget},
        {"only the terminator gives the empty text", "", 1, 42L, 42L, ""},
        {"only the low 32 bits of the seed count", kHexKey, 65, 0x700000000L + 77, 77L, kHexKey},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        auto table = plant(c.text, c.plantedLength, 9, c.plantSeed);
        EXPECT_EQ(table.planted, c.plantedLength);
        EXPECT_EQ(resolve(table, 9, c.resolveSeed), c.expected);
        EXPECT_EQ(resolve(table, 9, c.resolveSeed), c.expected) << "a second run gives the same text";
    }
}

// The cells of the walk for seed: srand with the seed's low 32 bits, then
// per step a row and a column from rand(), skipping cells already used.
std::vector<std::pair<int, int>> walk(unsigned seed, int n, int steps) {
    std::vector<std::vector<bool>> used(size_t(n), std::vector<bool>(size_t(n), false));
    std::vector<std::pair<int, int>> cells;
    srand(seed);
    while (int(cells.size()) < steps) {
        int y = rand() % n;
        int x = rand() % n;
        if (used[size_t(y)][size_t(x)]) continue;
        used[size_t(y)][size_t(x)] = true;
        cells.emplace_back(y, x);
    }
    return cells;
}

// The table format: character i, sign-extended to 16 bits and XORed with i,
// sits in the i-th new cell of the walk. Characters above 127 show the sign
// extension; the resolver reads such a table, made without the generator.
TEST(WhiteBoxWalk, CharacterIXorIStandsInTheIthNewCellOfTheWalk) {
    const std::string text = "K\xe9y\x80\xff-";
    const unsigned seed = 0x2468ace0u;
    const auto cells = walk(seed, 9, int(text.size()) + 1);

    auto planted = plant(text, int(text.size()) + 1, 9, seed);
    for (size_t i = 0; i < cells.size(); ++i) {
        short expected = static_cast<short>(static_cast<signed char>(text.c_str()[i]) ^ short(i));
        EXPECT_EQ(planted.cells[size_t(cells[i].first)][size_t(cells[i].second)], expected) << "step " << i;
    }

    short made[9][9];
    short* rows[9];
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) made[y][x] = 0x7f;  // filler that reads as no terminator
        rows[y] = made[y];
    }
    for (size_t i = 0; i < cells.size(); ++i)
        made[cells[i].first][cells[i].second] =
            static_cast<short>(static_cast<signed char>(text.c_str()[i]) ^ short(i));
    char* result = getQZWhiteboxResult(rows, 9, long(seed));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), text);
    char* pointer = result;
    QZWhiteBoxResultFinal(&pointer);
    free(result);
}

TEST(WhiteBoxWalk, ResolverWithAnotherSeedDoesNotFindTheText) {
    auto table = plant(kHexKey, 65, 9, 1111);
    EXPECT_NE(resolve(table, 9, 2222), kHexKey);
}

struct Planting {
    const char* label;
    int tableSize;
    int coreSize;
    int plantedBefore;
    int length;
    int expected;
};

TEST(WhiteBoxWalk, GeneratorPlantsAtMostTheBudget) {
    const std::string longText(100, 'x');
    const Planting cases[] = {
        {"a text with terminator is planted whole", 9, 9, 0, 65, 65},
        {"a text longer than the budget stops at 72", 9, 9, 0, 100, 72},
        {"nothing for an empty text", 9, 9, 0, 0, 0},
        {"nothing into a table of another size", 5, 9, 0, 10, 0},
        {"a table planted before takes what is left of the budget", 9, 9, 65, 10, 7},
        {"a table planted full takes nothing more", 9, 9, 72, 10, 0},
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
        Core_Table = &filler;
        Core_PlainTextLength = c.plantedBefore;
        ASSERT_EQ(generateQZWhiteboxTable(), c.plantedBefore);
        Core_PlainTextLength = c.length;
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

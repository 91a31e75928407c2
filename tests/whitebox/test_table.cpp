// Table cells, their marks and their text forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "whitebox.h"

namespace {

// A 3 x 3 table over caller-owned cells with the 9 x 9 budget of 72.
class SmallTable : public ::testing::Test {
protected:
    void SetUp() override {
        Core_TableSize = 3;
        Core_CharPerTable = 72;
    }
    short cells[3][3] = {{-127, 0, 5}, {32767, -32768, 12}, {1, -1, 100}};
    short* rows[3] = {cells[0], cells[1], cells[2]};
};

struct Step {
    const char* label;
    int y, x, index;
    short expected;
};

TEST_F(SmallTable, ReadsGiveTheCellXorTheStepOnceEach) {
    QZWhiteBoxTable table(rows, 3);
    const Step steps[] = {
        {"first read of a cell gives cell XOR index", 0, 2, 3, 5 ^ 3},
        {"a negative cell keeps its sign", 0, 0, 0, -127},
        {"the same cell again gives -1", 0, 2, 4, QZWB_ALREADY_READ},
        {"a column past the table gives -2", 0, 3, 0, QZWB_OUTSIDE_TABLE},
        {"a negative row gives -2", -1, 0, 0, QZWB_OUTSIDE_TABLE},
        {"index XOR works on 16 bits", 1, 0, 0x7fff, 0},
    };
    for (const Step& s : steps)
        EXPECT_EQ(table.getTableValue(QZWhiteBoxCoordinate(s.y, s.x), s.index), s.expected) << s.label;
}

TEST_F(SmallTable, ReadsStopAtTheBudget) {
    Core_CharPerTable = 2;
    QZWhiteBoxTable table(rows, 3);
    EXPECT_EQ(table.getTableValue(QZWhiteBoxCoordinate(0, 0), 0), -127);
    EXPECT_EQ(table.getTableValue(QZWhiteBoxCoordinate(0, 1), 1), 1);
    short over = table.getTableValue(QZWhiteBoxCoordinate(0, 2), 2);
    EXPECT_EQ(over, QZWB_BUDGET_REACHED);
    EXPECT_EQ(over & 0xFF, 0xFD);
    EXPECT_EQ(QZWB_ALREADY_READ & 0xFF, 0xFF);
}

TEST_F(SmallTable, WritesStoreValueXorStepOncePerCellWithinTheBudget) {
    Core_CharPerTable = 3;
    QZWhiteBoxTable table(rows, 3);
    struct Write {
        const char* label;
        int y, x;
        short value;
        int index;
        bool accepted;
    } writes[] = {
        {"a fresh cell takes value XOR index", 2, 2, 'A', 5, true},
        {"a sign-extended character", 2, 1, -3, 1, true},
        {"a written cell refuses", 2, 2, 'B', 0, false},
        {"outside the table refuses", 3, 0, 'C', 0, false},
        {"the third write fills the budget", 0, 0, 0, 9, true},
        {"past the budget refuses", 1, 1, 'D', 0, false},
    };
    for (const auto& w : writes)
        EXPECT_EQ(table.setTableValue(QZWhiteBoxCoordinate(w.y, w.x), w.value, w.index), w.accepted)
            << w.label;
    EXPECT_EQ(cells[2][2], 'A' ^ 5);
    EXPECT_EQ(cells[2][1], -3 ^ 1);
    EXPECT_EQ(cells[0][0], 9);
    EXPECT_EQ(cells[1][1], -32768) << "a refused write leaves the cell";
}

TEST_F(SmallTable, ToStringIsTheCDefinitionOfTheTable) {
    QZWhiteBoxTable table(rows, 3);
    char* text = table.toString();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              "short DataTable[3][3] = \n"
              "{\n"
              "{  -127,      0,      5},\n"
              "{ 32767, -32768,     12},\n"
              "{     1,     -1,    100}\n"
              "};\n");
    free(text);
}

TEST_F(SmallTable, DisplayPrintsSevenWideCells) {
    QZWhiteBoxTable table(rows, 3);
    korvidane_test::StdoutCapture capture;
    table.display();
    EXPECT_EQ(capture.take(),
              "   -127      0      5\n"
              "  32767 -32768     12\n"
              "      1     -1    100\n");
}

TEST_F(SmallTable, SetTableListAdoptsOtherCells) {
    short other[3][3] = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
    short* otherRows[3] = {other[0], other[1], other[2]};
    QZWhiteBoxTable table(rows, 3);
    table.setTableList(otherRows);
    EXPECT_EQ(table.getTableList(), otherRows);
    EXPECT_EQ(table.getTableValue(QZWhiteBoxCoordinate(1, 1), 0), 5);
}

TEST(WhiteBoxFiller, FillerCellsStayWithinPlusMinus127) {
    Core_TableSize = 9;
    QZWhiteBoxTable table;
    ASSERT_TRUE(table.isValid());
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            EXPECT_GE(table.getTableList()[y][x], -127);
            EXPECT_LE(table.getTableList()[y][x], 127);
        }
}

TEST(WhiteBoxCoordinate, DrawsRowThenColumnFromRand) {
    Core_TableSize = 9;
    srand(31);
    int y = rand() % 9;
    int x = rand() % 9;
    srand(31);
    QZWhiteBoxCoordinate drawn;
    EXPECT_TRUE(drawn.equals(QZWhiteBoxCoordinate(y, x)));
    EXPECT_EQ(drawn.getY(), y);
    EXPECT_EQ(drawn.getX(), x);
    drawn.setX(x + 1);
    EXPECT_FALSE(drawn.equals(QZWhiteBoxCoordinate(y, x)));
}

}  // namespace

// Cells and tables of the white-box walk.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "whitebox_internal.h"
#include "whitebox.h"

namespace {
const char* const kSource = "QZWhiteBoxUtilCore";

// Line numbers the allocation reports name, per constructor and buffer.
// Frozen: printed as they are, whatever this file's lines (docs/contributing.md).
struct AllocationLines {
    int writeList, readList, cellList, writeRow, readRow, cellRow;
};
const AllocationLines kAdoptLines = {66, 67, 0, 73, 74, 0};
const AllocationLines kFillerLines = {92, 93, 94, 101, 102, 103};

template <typename Cell>
Cell** newMatrixList(int n, int line) {
    return static_cast<Cell**>(WU_allocate(sizeof(Cell*) * size_t(n), line, kSource));
}

template <typename Cell>
Cell* newMatrixRow(int n, int line) {
    return static_cast<Cell*>(WU_allocate(sizeof(Cell) * size_t(n), line, kSource));
}

template <typename Cell>
void freeMatrix(Cell** list, int n, bool wipe) {
    if (list == nullptr) return;
    for (int i = 0; i < n; ++i) {
        if (wipe && list[i] != nullptr) memset(list[i], 0, sizeof(Cell) * size_t(n));
        free(list[i]);
    }
    free(list);
}

// Two random bytes as a signed 16-bit value, reduced to -127..127.
short randomFiller() {
    int16_t value = 0;
    WU_getSecureRandom(&value, sizeof value);
    return static_cast<short>(value % 128);
}
}  // namespace

QZWhiteBoxCoordinate::QZWhiteBoxCoordinate(int32_t y, int32_t x) : x(x), y(y) {}

QZWhiteBoxCoordinate::QZWhiteBoxCoordinate() {
    // The row is drawn first: generator and resolver must consume rand() in
    // the same order to meet at the same cells.
    int n = Core_TableSize > 0 ? Core_TableSize : 1;
    y = rand() % n;
    x = rand() % n;
}

int32_t QZWhiteBoxCoordinate::getX() const { return x; }
void QZWhiteBoxCoordinate::setX(int32_t value) { x = value; }
int32_t QZWhiteBoxCoordinate::getY() const { return y; }
void QZWhiteBoxCoordinate::setY(int32_t value) { y = value; }

bool QZWhiteBoxCoordinate::equals(const QZWhiteBoxCoordinate& other) const {
    return x == other.x && y == other.y;
}

QZWhiteBoxTable::QZWhiteBoxTable(short** rows, int n) : tableList(rows), size(n) {
    if (rows == nullptr || n < 1) return;
    writeFlags = newMatrixList<unsigned char>(n, kAdoptLines.writeList);
    readFlags = newMatrixList<unsigned char>(n, kAdoptLines.readList);
    if (writeFlags == nullptr || readFlags == nullptr) return;
    for (int i = 0; i < n; ++i) {
        writeFlags[i] = newMatrixRow<unsigned char>(n, kAdoptLines.writeRow);
        readFlags[i] = newMatrixRow<unsigned char>(n, kAdoptLines.readRow);
        if (writeFlags[i] == nullptr || readFlags[i] == nullptr) return;
    }
    valid = true;
}

QZWhiteBoxTable::QZWhiteBoxTable() : size(Core_TableSize), ownsTableList(true) {
    if (size < 1) return;
    writeFlags = newMatrixList<unsigned char>(size, kFillerLines.writeList);
    readFlags = newMatrixList<unsigned char>(size, kFillerLines.readList);
    tableList = newMatrixList<short>(size, kFillerLines.cellList);
    if (writeFlags == nullptr || readFlags == nullptr || tableList == nullptr) return;
    for (int i = 0; i < size; ++i) {
        writeFlags[i] = newMatrixRow<unsigned char>(size, kFillerLines.writeRow);
        readFlags[i] = newMatrixRow<unsigned char>(size, kFillerLines.readRow);
        tableList[i] = newMatrixRow<short>(size, kFillerLines.cellRow);
        if (writeFlags[i] == nullptr || readFlags[i] == nullptr || tableList[i] == nullptr) return;
        for (int j = 0; j < size; ++j) tableList[i][j] = randomFiller();
    }
    valid = true;
}

QZWhiteBoxTable::~QZWhiteBoxTable() {
    freeMatrix(writeFlags, size, false);
    freeMatrix(readFlags, size, false);
    releaseCells();
}

// An owned table may hold a planted text, so its cells are wiped first.
void QZWhiteBoxTable::releaseCells() {
    if (ownsTableList) freeMatrix(tableList, size, true);
    tableList = nullptr;
    ownsTableList = false;
}

bool QZWhiteBoxTable::isValid() const { return valid; }

static bool inside(const QZWhiteBoxCoordinate& cell, int n) {
    return cell.getX() >= 0 && cell.getX() < n && cell.getY() >= 0 && cell.getY() < n;
}

short QZWhiteBoxTable::getTableValue(const QZWhiteBoxCoordinate& cell, int index) {
    if (!valid || !inside(cell, size)) return QZWB_OUTSIDE_TABLE;
    unsigned char& read = readFlags[cell.getY()][cell.getX()];
    if (read == 1) return QZWB_ALREADY_READ;
    if (readCount >= Core_CharPerTable) return QZWB_BUDGET_REACHED;
    read = 1;
    ++readCount;
    return static_cast<short>(tableList[cell.getY()][cell.getX()] ^ static_cast<short>(index));
}

bool QZWhiteBoxTable::setTableValue(const QZWhiteBoxCoordinate& cell, short value, int index) {
    if (!valid || !inside(cell, size)) return false;
    unsigned char& written = writeFlags[cell.getY()][cell.getX()];
    if (written == 1) return false;
    if (writeCount >= Core_CharPerTable) return false;
    written = 1;
    tableList[cell.getY()][cell.getX()] = static_cast<short>(value ^ static_cast<short>(index));
    ++writeCount;
    return true;
}

void QZWhiteBoxTable::display() const {
    if (tableList == nullptr) return;
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) printf("% 7d", tableList[i][j]);
        printf("\n");
    }
}

int32_t QZWhiteBoxTable::getSize() const { return size; }

int32_t QZWhiteBoxTable::getWriteCount() const { return writeCount; }

short** QZWhiteBoxTable::getTableList() const { return tableList; }

void QZWhiteBoxTable::setTableList(short** rows) {
    releaseCells();
    tableList = rows;
    valid = valid && rows != nullptr;
}

// Room for the whole text: the header with two numbers, per row the braces,
// the first cell (6 characters) and the others (8 with ", "), and the end.
static size_t textRoom(int n) { return 64 + size_t(n) * (8 + 6 + 8 * size_t(n)) + 8; }

char* QZWhiteBoxTable::toString() const {
    if (tableList == nullptr) return nullptr;
    size_t room = textRoom(size);
    char* text = WU_newMemSize(room);
    if (text == nullptr) return nullptr;
    size_t used = size_t(snprintf(text, room, "short DataTable[%d][%d] = \n{\n", size, size));
    for (int i = 0; i < size; ++i) {
        used += size_t(snprintf(text + used, room - used, "{"));
        for (int j = 0; j < size; ++j)
            used += size_t(snprintf(text + used, room - used, j == 0 ? "% 6d" : ", % 6d", tableList[i][j]));
        used += size_t(snprintf(text + used, room - used, i + 1 < size ? "},\n" : "}\n"));
    }
    snprintf(text + used, room - used, "};\n");
    return text;
}

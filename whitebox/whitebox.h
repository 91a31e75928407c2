// White-box value resolver: hides a short text in a square table of 16-bit
// cells along a seeded pseudo-random walk, and reads it back with the same
// walk. The service resolves the hexadecimal AES key of its TLS private key
// with it once at start-up (service/Key); the build-time key tool (tools/)
// uses the generator side to make the table.
//
// The library keeps its state in the plain globals below and is used by one
// thread at a time. Results are heap texts owned by the caller, wiped with
// QZWhiteBoxResultFinal and then released with free(). Its console lines are
// plain standard-output lines.
#pragma once

#include <cstddef>
#include <cstdint>

// getTableValue results besides a cell's value.
#define QZWB_ALREADY_READ (-1)    // the cell was read before in this run
#define QZWB_OUTSIDE_TABLE (-2)   // the coordinate lies outside the table
#define QZWB_BUDGET_REACHED (-3)  // Core_CharPerTable cells were read already

// A cell position: x is the column, y the row.
class QZWhiteBoxCoordinate {
public:
    QZWhiteBoxCoordinate(int32_t y, int32_t x);
    // A random cell of the Core_TableSize table: y = rand() % N, then x.
    QZWhiteBoxCoordinate();

    int32_t getX() const;
    void setX(int32_t x);
    int32_t getY() const;
    void setY(int32_t y);
    // True for the same column and the same row.
    bool equals(const QZWhiteBoxCoordinate& other) const;

private:
    int32_t x;
    int32_t y;
};

// An N x N table of 16-bit cells with per-cell write and read marks.
class QZWhiteBoxTable {
public:
    // Adopts rows (n rows of n cells) without taking ownership; marks zero.
    QZWhiteBoxTable(short** rows, int n);
    // A Core_TableSize table of random filler (-127 to 127); marks zero.
    QZWhiteBoxTable();
    ~QZWhiteBoxTable();
    QZWhiteBoxTable(const QZWhiteBoxTable&) = delete;
    QZWhiteBoxTable& operator=(const QZWhiteBoxTable&) = delete;

    // False when an allocation failed (already reported); such a table
    // refuses every write and read.
    bool isValid() const;
    // Step `index` reads the cell XOR index, once per cell, at most
    // Core_CharPerTable times; otherwise one of the QZWB_ codes above.
    short getTableValue(const QZWhiteBoxCoordinate& cell, int index);
    // Stores value XOR index in an unwritten cell while fewer than
    // Core_CharPerTable cells were written; false otherwise.
    bool setTableValue(const QZWhiteBoxCoordinate& cell, short value, int index);
    // Prints every cell with "% 7d", a line end after each row.
    void display() const;
    int32_t getSize() const;
    // Cells written so far in this run.
    int32_t getWriteCount() const;
    short** getTableList() const;
    // Adopts rows of the table's size without taking ownership.
    void setTableList(short** rows);
    // The table as the C definition "short DataTable[N][N] = ..."; a heap
    // text the caller frees, null on allocation failure.
    char* toString() const;

private:
    void releaseCells();

    unsigned char** writeFlags = nullptr;
    unsigned char** readFlags = nullptr;
    int32_t writeCount = 0;
    int32_t readCount = 0;
    short** tableList = nullptr;
    int32_t size = 0;
    bool ownsTableList = false;
    bool valid = false;
};

// Library state.
extern QZWhiteBoxTable* Core_Table;
extern int32_t Core_TableSize;
extern int32_t Core_CharPerTable;
extern int64_t Core_RandomSeed;
extern signed char* Core_PlainText;
extern int32_t Core_PlainTextLength;

// The resolver: the text planted in rows (n x n) under seed, as a heap text
// of at most n * n * 0.9 characters; null for null rows, n < 1 or n > 46340,
// or on allocation failure. Wipe it with QZWhiteBoxResultFinal, then free it.
char* getQZWhiteboxResult(short** rows, int n, long seed);
// The budget for an n x n table: n * n * 0.9 in single precision, truncated.
int32_t QZWhiteBoxCharPerTable(int n);
// The generator: plants Core_PlainTextLength characters of Core_PlainText
// into Core_Table along the walk of Core_RandomSeed; returns how many were
// planted (0 without a table or text, or for a table of another size); never
// more than what is left of the table's budget.
int generateQZWhiteboxTable();
// Overwrites *text up to its terminator with random bytes and nulls *text;
// does not free. A null pointer or text prints a warning line.
void QZWhiteBoxResultFinal(char** text);

// The side of the table that hides the service's AES key text: its 64 hex
// digits and the terminator fit the 72 characters a 9 x 9 table holds.
constexpr int QZWB_KEY_TABLE_SIZE = 9;
// Plants length characters of plain into a fresh n x n table of random
// filler along the walk of seed and copies the table's cells, row after row,
// into cells (n * n of them). Returns how many characters were planted; 0,
// with cells untouched, when the filler table could not be made. Leaves the
// library state set for n and seed, with Core_Table and Core_PlainText null.
int QZWhiteBoxPlant(const signed char* plain, int length, int n, long seed, short* cells);
// QZWhiteBoxResultFinal, then release (free, or a caller's own) of the
// wiped buffer; a null pointer or text is warned about as there.
void QZWhiteBoxResultRelease(char** text, void (*release)(void*));
// Fills the low 4 bytes of Core_RandomSeed from the random device.
bool GenerateSeed();
// "1.0.22.0809"
const char* getQZWhiteBoxVersion();

// n bytes from /dev/urandom into buffer; false (buffer unchanged) without it.
bool WU_getSecureRandom(void* buffer, int n);
// Zero-filled buffer of size bytes; null for 2^31 bytes or more.
char* WU_newMemSize(size_t size);
// Heap copy of text; null for a null text.
char* WU_newMem(const char* text);

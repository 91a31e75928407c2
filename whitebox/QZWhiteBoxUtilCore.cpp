// The seeded walk over a table: the resolver reads a text back along it,
// the generator plants one; plus the wipe of results and the seed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "whitebox_internal.h"
#include "whitebox.h"

QZWhiteBoxTable* Core_Table = nullptr;
int32_t Core_TableSize = 0;
int32_t Core_CharPerTable = 0;
int64_t Core_RandomSeed = 0;
signed char* Core_PlainText = nullptr;
int32_t Core_PlainTextLength = 0;

namespace {
const char* const kSource = "QZWhiteBoxUtilCore";
// Beyond this n * n no longer fits the 32-bit cell count.
const int kLargestSize = 46340;

void warnNull(const char* name, int line) {
    char text[512];
    snprintf(text, sizeof text, "Parameter %s is null at %s %d", name, kSource, line);
    printf("[Warning] %s\n", text);
}

// Draws cells until `accepts` takes one; both sides of the walk skip the
// cells they used already in this run, so the i-th accepted cell is the same
// for the generator and the resolver.
template <typename Accepts>
QZWhiteBoxCoordinate nextCell(Accepts accepts) {
    for (;;) {
        QZWhiteBoxCoordinate cell;
        if (accepts(cell)) return cell;
    }
}

bool rowsPresent(short** rows, int n) {
    if (rows == nullptr || n < 1 || n > kLargestSize) return false;
    for (int i = 0; i < n; ++i)
        if (rows[i] == nullptr) return false;
    return true;
}
}  // namespace

int32_t QZWhiteBoxCharPerTable(int n) {
    return static_cast<int32_t>(static_cast<float>(n) * static_cast<float>(n) * 0.9f);
}

char* getQZWhiteboxResult(short** rows, int n, long seed) {
    QZWhiteBoxGuard_start();
    if (!rowsPresent(rows, n)) return nullptr;
    Core_TableSize = n;
    Core_RandomSeed = seed;
    // The rows stay the caller's; the table only lives for this run, so the
    // global never outlives them.
    QZWhiteBoxTable table(rows, n);
    Core_Table = &table;
    Core_CharPerTable = QZWhiteBoxCharPerTable(n);
    char* result = WU_newMemSize(size_t(Core_CharPerTable) + 1);
    QZWhiteBoxTable visited;
    if (result == nullptr || !table.isValid() || !visited.isValid()) {
        free(result);
        Core_Table = nullptr;
        return nullptr;
    }
    srand(static_cast<unsigned>(Core_RandomSeed));
    char current = 1;
    for (int i = 0; current != 0 && i < Core_CharPerTable; ++i) {
        QZWhiteBoxCoordinate cell =
            nextCell([&](const QZWhiteBoxCoordinate& c) { return visited.setTableValue(c, 0, 0); });
        current = static_cast<char>(Core_Table->getTableValue(cell, i) & 0xFF);
        result[i] = current;
    }
    Core_Table = nullptr;
    QZWhiteBoxGuard_publish(result);
    return result;
}

// The walk only ends when every character finds a free cell: the table must
// match Core_TableSize and only what is left of its budget can be planted
// (a table planted before has used part of it).
static int plantableLength() {
    if (Core_Table == nullptr || Core_PlainText == nullptr || !Core_Table->isValid()) return 0;
    if (Core_TableSize < 1 || Core_TableSize > kLargestSize || Core_Table->getSize() != Core_TableSize)
        return 0;
    int32_t budget = std::min(Core_CharPerTable, QZWhiteBoxCharPerTable(Core_TableSize));
    return std::max(0, std::min(Core_PlainTextLength, budget - Core_Table->getWriteCount()));
}

int generateQZWhiteboxTable() {
    int length = plantableLength();
    if (length == 0) return 0;
    srand(static_cast<unsigned>(Core_RandomSeed));
    int planted = 0;
    for (int i = 0; i < length; ++i) {
        // Sign extension of the character is part of the table format.
        short value = Core_PlainText[i];
        nextCell([&](const QZWhiteBoxCoordinate& c) { return Core_Table->setTableValue(c, value, i); });
        ++planted;
    }
    return planted;
}

// The line numbers 329 and 330 below are frozen: the warnings print them
// as they are, whatever this file's lines (docs/contributing.md).
void QZWhiteBoxResultFinal(char** text) {
    if (text == nullptr) {
        warnNull("inputPointer", 329);
        return;
    }
    if (*text == nullptr) {
        warnNull("*inputPointer", 330);
        return;
    }
    QZWhiteBoxGuard_retire(*text);
    WU_getSecureRandom(*text, static_cast<int>(strlen(*text)));
    *text = nullptr;
}

bool GenerateSeed() {
    uint32_t low = 0;
    if (!WU_getSecureRandom(&low, sizeof low)) return false;
    Core_RandomSeed =
        static_cast<int64_t>((static_cast<uint64_t>(Core_RandomSeed) & ~uint64_t(0xFFFFFFFF)) | low);
    return true;
}

const char* getQZWhiteBoxVersion() { return "1.0.22.0809"; }

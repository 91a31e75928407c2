// Plants a text with the library's generator and keeps the table's cells,
// so tests can resolve it again from plain rows.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "whitebox.h"

namespace whitebox_test {

struct PlantedTable {
    std::vector<std::vector<short>> cells;
    std::vector<short*> rows;
    int planted = 0;

    short** data() { return rows.data(); }
};

inline PlantedTable plant(const std::string& text, int length, int n, long seed) {
    std::vector<signed char> plain(text.begin(), text.end());
    plain.resize(text.size() + 1, 0);
    Core_TableSize = n;
    Core_CharPerTable = QZWhiteBoxCharPerTable(n);
    Core_RandomSeed = seed;
    Core_PlainText = plain.data();
    Core_PlainTextLength = length;
    QZWhiteBoxTable filler;
    Core_Table = &filler;

    PlantedTable table;
    table.planted = generateQZWhiteboxTable();
    Core_Table = nullptr;
    Core_PlainText = nullptr;
    for (int i = 0; i < n; ++i) table.cells.emplace_back(filler.getTableList()[i], filler.getTableList()[i] + n);
    for (auto& row : table.cells) table.rows.push_back(row.data());
    return table;
}

// Resolves, copies the text out, then wipes and frees the result.
inline std::string resolve(PlantedTable& table, int n, long seed) {
    char* result = getQZWhiteboxResult(table.data(), n, seed);
    if (result == nullptr) return "<null>";
    std::string text = result;
    char* pointer = result;
    QZWhiteBoxResultFinal(&pointer);
    free(result);
    return text;
}

}  // namespace whitebox_test

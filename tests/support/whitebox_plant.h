// Plants a text with the library's generator and keeps the table's cells,
// so tests can resolve it again from plain rows.
#pragma once

#include <cstdlib>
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
    std::vector<short> cells(size_t(n) * size_t(n));
    PlantedTable table;
    table.planted = QZWhiteBoxPlant(plain.data(), length, n, seed, cells.data());
    for (int i = 0; i < n; ++i) table.cells.emplace_back(cells.begin() + i * n, cells.begin() + (i + 1) * n);
    for (auto& row : table.cells) table.rows.push_back(row.data());
    return table;
}

// Resolves, copies the text out, then wipes and frees the result.
inline std::string resolve(PlantedTable& table, int n, long seed) {
    char* result = getQZWhiteboxResult(table.data(), n, seed);
    if (result == nullptr) return "<null>";
    std::string text = result;
    QZWhiteBoxResultRelease(&result, free);
    return text;
}

}  // namespace whitebox_test

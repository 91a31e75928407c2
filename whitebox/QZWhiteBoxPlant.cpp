// The whole sequences callers run around the generator and the resolver:
// planting a text into a fresh table and copying its cells out, and wiping
// and releasing a resolved text.
#include <cstring>

#include "whitebox.h"

int QZWhiteBoxPlant(const signed char* plain, int length, int n, long seed, short* cells) {
    Core_TableSize = n;
    Core_CharPerTable = QZWhiteBoxCharPerTable(n);
    Core_RandomSeed = seed;
    // The generator only reads the text.
    Core_PlainText = const_cast<signed char*>(plain);
    Core_PlainTextLength = length;
    QZWhiteBoxTable filler;
    Core_Table = &filler;
    const int planted = filler.isValid() ? generateQZWhiteboxTable() : 0;
    // Nothing may point at the caller's text or at the table once it is gone.
    Core_Table = nullptr;
    Core_PlainText = nullptr;
    if (!filler.isValid()) return 0;
    for (int y = 0; y < n; ++y)
        std::memcpy(cells + size_t(y) * size_t(n), filler.getTableList()[y], sizeof(short) * size_t(n));
    return planted;
}

void QZWhiteBoxResultRelease(char** text, void (*release)(void*)) {
    char* buffer = text != nullptr ? *text : nullptr;
    QZWhiteBoxResultFinal(text);
    if (buffer != nullptr) release(buffer);
}

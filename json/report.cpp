#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_private.h"
#include "util.h"

namespace {
// Source name in messages.
const char* const kSource = "Json";
}  // namespace

void reportJsonNullParameter(const char* name, int line) {
    char text[512];
    std::snprintf(text, sizeof text, "Parameter %s is null at %s %d", name, kSource, line);
    printfColorWarningLine("", text);
}

void reportJsonMemoryFail(int line) {
    printfColorErrorLine("Memory allocate fail at file: ", kSource);
    printfColorErrorLine("Memory allocate fail at line: ", line);
}

void wipeFreeText(char* text) {
    if (text == nullptr) return;
    wipeFreeBytes(text, std::strlen(text));
}

void wipeFreeBytes(void* bytes, size_t length) {
    if (bytes == nullptr) return;
    // volatile keeps the compiler from dropping stores to memory about to be freed
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) p[i] = 0;
    std::free(bytes);
}

// The white-box library's own minimal helpers, so that it depends on no
// other module of the service.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "whitebox_internal.h"
#include "whitebox.h"

namespace {
const char* const kSource = "QZWhiteBoxUtilCore_Tool";
const size_t kSizeLimit = size_t(1) << 31;
}  // namespace

void WU_reportAllocationFailure(int line, const char* source) {
    char text[128];
    snprintf(text, sizeof text, "Safe at %d lines in %s", line, source);
    printf("Memory allocate fail\n");
    printf("[Safe Line] %s\n", text);
}

bool WU_getSecureRandom(void* buffer, int n) {
    if (buffer == nullptr || n < 0) return false;
    FILE* device = fopen("/dev/urandom", "rb");
    if (device == nullptr) return false;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < n; ++i) {
        int c = fgetc(device);
        bytes[i] = c == EOF ? 0 : static_cast<unsigned char>(c);
    }
    fclose(device);
    return true;
}

void* WU_allocate(size_t size, int line, const char* source) {
    void* buffer = calloc(size, 1);
    if (buffer == nullptr) WU_reportAllocationFailure(line, source);
    return buffer;
}

// The line numbers 94 and 78 below are frozen: the "[Safe Line]" report
// prints them as they are, whatever this file's lines (docs/contributing.md).
char* WU_newMemSize(size_t size) {
    if (size >= kSizeLimit) return nullptr;
    return static_cast<char*>(WU_allocate(size, 94, kSource));
}

char* WU_newMem(const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = strlen(text);
    char* copy = static_cast<char*>(WU_allocate(length + 1, 78, kSource));
    if (copy != nullptr) memcpy(copy, text, length);
    return copy;
}

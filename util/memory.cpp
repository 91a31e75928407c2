// Zero-filled text buffers and bounded copies into fixed arrays.
#include "buffers.h"
#include "console.h"
#include "kept_blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Callers keep sizes in int fields, so nothing larger is ever handed out.
constexpr size_t kLargestBuffer = 2147483647u;

// Decimal (or word) text of a value in a new buffer.
template <typename T>
char* formatValue(const char* format, T value) {
    int length = std::snprintf(nullptr, 0, format, value);
    if (length < 0) return nullptr;
    char* text = newMemSize(static_cast<size_t>(length) + 1);
    if (text != nullptr) std::snprintf(text, static_cast<size_t>(length) + 1, format, value);
    return text;
}

// Blocks up to this size come from the C library's per-thread cache, which
// malloc takes from and calloc passes by; a larger block goes to calloc,
// which knows the pages the system hands out fresh to be zero already.
constexpr size_t kCachedBlock = 1024;

char* zeroFilled(size_t size) {
    if (size > kCachedBlock) return static_cast<char*>(std::calloc(size, 1));
    char* buffer = static_cast<char*>(std::malloc(size));
    // Not memset: the compiler would fold malloc and memset back into calloc.
    wipeMemory(buffer, size);
    return buffer;
}

}  // namespace

char* newMemSize(size_t size) {
    if (size == 0 || size > kLargestBuffer) return nullptr;
    char* buffer = zeroFilled(size);
    if (buffer == nullptr) printfColorErrorLine("Memory allocation fail at file: Tool:", __LINE__);
    return buffer;
}

char* newMem(const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    char* copy = newMemSize(length + 1);
    if (copy != nullptr) std::memcpy(copy, text, length);
    return copy;
}

char* newMem(bool value) { return newMem(value ? "true" : "false"); }
char* newMem(int value) { return formatValue("%d", value); }
char* newMem(float value) { return formatValue("%f", static_cast<double>(value)); }
char* newMem(double value) { return formatValue("%f", value); }
char* newMem(long value) { return formatValue("%ld", value); }
char* newMem(unsigned long value) { return formatValue("%lu", value); }

void ArrayCopy(char* destination, size_t capacity, const char* source) {
    // A zero-capacity array has no room even for the terminator.
    if (destination == nullptr || source == nullptr || capacity == 0) return;
    size_t length = strnlen(source, capacity - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
    destination[capacity - 1] = '\0';
}

void ArrayCopyFree(char* destination, size_t capacity, char* source) {
    if (source == nullptr) return;
    ArrayCopy(destination, capacity, source);
    wipeFreeText(source);
}

bool checkNoValue(const char* text) { return text == nullptr || text[0] == '\0'; }

void wipeMemory(void* bytes, size_t length) {
    if (bytes == nullptr) return;
    // Unlike memset, explicit_bzero is never left out for memory about to be
    // freed, and it still clears a word at a time.
    explicit_bzero(bytes, length);
}

void wipeFree(void* bytes, size_t length) {
    wipeMemory(bytes, length);
    std::free(bytes);
}

void wipeFreeText(char* text) {
    if (text != nullptr) wipeFree(text, std::strlen(text));
}

namespace {

// The blocks a thread gave back, all zeros, for its next small texts. A
// request holds three at most (its "Parameter" goes before its reply is
// made); the fourth serves a second connection or a reply the library has
// not let go of yet.
thread_local KeptBlocks<char, 4> keptBlocks;

}  // namespace

char* takeKeptBlock() {
    char* block = keptBlocks.take();
    return block != nullptr ? block : static_cast<char*>(std::calloc(kKeptBlockSize, 1));
}

void keepBlock(char* block) {
    if (block != nullptr && !keptBlocks.keep(block)) std::free(block);
}

char* newKeptSize(size_t size) {
    if (size == 0 || size > kKeptBlockSize) return newMemSize(size);
    char* block = takeKeptBlock();
    if (block == nullptr) printfColorErrorLine("Memory allocation fail at file: Tool:", __LINE__);
    return block;
}

void wipeKeep(char* buffer, size_t size, size_t used) {
    wipeMemory(buffer, used);
    if (size <= kKeptBlockSize)
        keepBlock(buffer);
    else
        std::free(buffer);
}

size_t keptBlockCount() { return keptBlocks.count(); }

const char* keptBlock(size_t index) { return keptBlocks.at(index); }

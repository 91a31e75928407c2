// Text buffers ("Tool"): zero-filled heap buffers the caller frees with
// free(), bounded copies into fixed arrays, and wiping before release for
// buffers that held request data or secrets.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Zero-filled buffer the caller frees; null without a message for 0 or more
// than 2^31 - 1 bytes, null with an error line when the allocation fails.
char* newMemSize(size_t size);
// Heap copy of a text (null for null), or the text of a value ("true"/"false",
// decimal); the caller frees.
char* newMem(const char* text);
char* newMem(bool value);
char* newMem(int value);
char* newMem(float value);
char* newMem(double value);
char* newMem(long value);
char* newMem(unsigned long value);

// Copies at most capacity - 1 characters into a caller's array and always
// stores a NUL at capacity - 1; a null source (or capacity 0) changes nothing.
void ArrayCopy(char* destination, size_t capacity, const char* source);
// ArrayCopy, then the owned source is zeroed and freed; null does nothing.
void ArrayCopyFree(char* destination, size_t capacity, char* source);
// True for a null or empty text.
bool checkNoValue(const char* text);

// Overwrites length bytes with zeros in a way the compiler keeps, for
// request data and secrets; wipeFree also frees, wipeFreeText wipes a text
// over its length and frees it. Null does nothing.
void wipeMemory(void* bytes, size_t length);
void wipeFree(void* bytes, size_t length);
void wipeFreeText(char* text);

// An allocator that wipes every block before it goes back, for containers
// that grow while they hold request data: each move to a larger block
// leaves nothing readable behind.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, size_t count) noexcept {
        wipeMemory(block, count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept {
        return false;
    }
};
// Text that leaves no copy unwiped; short texts live inside the object,
// which its owner wipes before it goes.
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

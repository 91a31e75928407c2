// Text buffers ("Tool"): zero-filled heap buffers the caller frees with
// free(), bounded copies into fixed arrays, and wiping before release for
// buffers that held request data or secrets.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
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

// The small texts of a request (its "Parameter", the decoded text, the
// reply) take whole blocks of kKeptBlockSize bytes. A thread keeps up to
// four blocks it gave back, wiped and so all zeros, for its next small
// texts; the thread's end frees them. A block is kept only once it is
// given back, so two texts never share one, and a larger text always has a
// buffer of its own that goes back to the heap.
inline constexpr size_t kKeptBlockSize = 4096;
// A zero-filled block, one this thread kept when it has one; null when
// the allocation fails (nothing printed). Freed with free() or keepBlock.
char* takeKeptBlock();
// Keeps a block of takeKeptBlock, which must be all zeros again, when this
// thread has room for it; frees it otherwise. Null does nothing.
void keepBlock(char* block);
// A zero-filled buffer of size bytes as newMemSize gives (null, with the
// same line, when that fails): a whole block for a size up to
// kKeptBlockSize. The caller frees it, or gives it back with wipeKeep.
char* newKeptSize(size_t size);
// Wipes the first used bytes of a buffer newKeptSize(size) gave, whose
// other bytes are still zero, then keeps a block or frees a larger
// buffer. Null does nothing.
void wipeKeep(char* buffer, size_t size, size_t used);

// An allocator that wipes every block before it goes back, for containers
// that grow while they hold request data: each move to a larger block
// leaves nothing readable behind. Blocks up to kKeptBlockSize bytes are
// the thread's kept blocks.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(size_t count) {
        if (!fitsBlock(count)) return std::allocator<T>().allocate(count);
        char* block = takeKeptBlock();
        if (block == nullptr) throw std::bad_alloc();
        return reinterpret_cast<T*>(block);
    }
    void deallocate(T* block, size_t count) noexcept {
        wipeMemory(block, count * sizeof(T));
        if (fitsBlock(count))
            keepBlock(reinterpret_cast<char*>(block));
        else
            std::allocator<T>().deallocate(block, count);
    }
    static bool fitsBlock(size_t count) { return count <= kKeptBlockSize / sizeof(T); }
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

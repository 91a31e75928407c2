// The global operator new and delete of the tests that fail allocations.
#include "alloc_fault.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang announces a sanitizer through __has_feature, GCC through the macros tested below; either
// way the same switch is set.
#define KORVIDANE_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVIDANE_SANITIZER_HEAP 1
#endif
#ifdef KORVIDANE_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// 0: nothing fails.
std::atomic<size_t> failingSize{0};
// Counts the refused allocations since the latest FailingAllocations was made.
std::atomic<size_t> failures{0};

}  // namespace

// A sanitizer's runtime brings its own operator new and delete, which
// cannot be replaced: there allocations never fail on demand.
#ifndef KORVIDANE_SANITIZER_HEAP
namespace {

void* allocate(size_t size) noexcept {
    // Read once, so both comparisons use the same limit even if another thread changes it in
    // between.
    const size_t limit = failingSize.load();
    // With a limit of 1024, a request for 1023 bytes goes through and one for 1024 fails.
    if (limit != 0 && size >= limit) {
        ++failures;
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    return std::malloc(size != 0 ? size : 1);
}

void* allocateOrThrow(size_t size) {
    void* block = allocate(size);
    // Covers both a refusal on demand and malloc really running out.
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

// The plain, array and nothrow forms are replaced together with their deletes, so every block they
// hand out comes from malloc and goes back through free.
void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif

namespace korvidane_test {

FailingAllocations::FailingAllocations(size_t atLeast) {
    // The count is cleared before the limit is set, so a failure on another thread right after is
    // not lost.
    failures = 0;
    failingSize = atLeast;
}

// Ends the failures by setting the limit to 0, not to an earlier value, so two of these objects
// must not overlap.
FailingAllocations::~FailingAllocations() { failingSize = 0; }

size_t FailingAllocations::failed() const { return failures; }

// Lets a test find out beforehand whether the limit has any effect in this build.
bool FailingAllocations::supported() {
#ifdef KORVIDANE_SANITIZER_HEAP
    return false;
#else
    return true;
#endif
}

size_t heapInUse() {
#ifdef KORVIDANE_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    // Blocks that glibc maps separately because of their size are not part of this figure.
    return mallinfo2().uordblks;
#endif
}

}  // namespace korvidane_test

// The heap side of FreeWatch. The search runs inside free: it allocates
// nothing and takes no lock.
#include "free_watch.h"

#include <malloc.h>

#include <atomic>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVIDANE_FREE_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVIDANE_FREE_HOOK 1
#endif

#ifdef KORVIDANE_FREE_HOOK
#include <sanitizer/allocator_interface.h>
#else
extern "C" void __libc_free(void* block);
#endif

namespace {

std::atomic<const char*> watchedMarker{nullptr};
size_t watchedLength = 0;
std::atomic<size_t> unwipedBlocks{0};
std::atomic<size_t> searchedBlocks{0};

void search(const void* block, size_t size) {
    const char* marker = watchedMarker.load();
    if (marker == nullptr || block == nullptr || size < watchedLength) return;
    ++searchedBlocks;
    if (memmem(block, size, marker, watchedLength) != nullptr) ++unwipedBlocks;
}

#ifdef KORVIDANE_FREE_HOOK
void onMalloc(const volatile void*, size_t) {}
void onFree(const volatile void* block) {
    const void* plain = const_cast<const void*>(block);
    if (watchedMarker.load() != nullptr && __sanitizer_get_ownership(plain))
        search(plain, __sanitizer_get_allocated_size(plain));
}
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#endif

}  // namespace

#ifndef KORVIDANE_FREE_HOOK
extern "C" void free(void* block) {
    if (block != nullptr && watchedMarker.load() != nullptr) search(block, malloc_usable_size(block));
    __libc_free(block);
}
#endif

namespace korvidane_test {

FreeWatch::FreeWatch(const char* marker) : marker_(marker) {
    unwipedBlocks = 0;
    searchedBlocks = 0;
    watchedLength = marker_.size();
    watchedMarker = marker_.c_str();
}

FreeWatch::~FreeWatch() { watchedMarker = nullptr; }

size_t FreeWatch::unwiped() const { return unwipedBlocks; }

size_t FreeWatch::searched() const { return searchedBlocks; }

}  // namespace korvidane_test

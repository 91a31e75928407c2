// Allocation failures on demand, for the paths that meet std::bad_alloc:
// link alloc_fault.cpp into the test; it replaces the global operator new
// and delete (on malloc and free), and while a FailingAllocations is alive
// every operator new of at least its size fails. Not under a sanitizer,
// whose runtime keeps operator new its own (supported() is false there).
#pragma once

#include <cstddef>

namespace korvidane_test {

class FailingAllocations {
public:
    explicit FailingAllocations(size_t atLeast);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations have failed so far.
    size_t failed() const;
    static bool supported();
};

// Bytes the heap holds for the program now, to tell what a step left
// allocated.
size_t heapInUse();

}  // namespace korvidane_test

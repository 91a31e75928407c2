// Watches the heap for blocks that go back while they still hold a marker
// text: the check behind every "wiped before it is freed" rule. Link
// free_watch.cpp into the test; it replaces free (or, under a sanitizer,
// installs the sanitizer's free hook), so each freed block is searched
// while a watch is on.
#pragma once

#include <cstddef>
#include <string>

namespace korvidane_test {

class FreeWatch {
public:
    // Starts counting freed blocks that hold marker (one watch at a time).
    explicit FreeWatch(const char* marker);
    ~FreeWatch();
    FreeWatch(const FreeWatch&) = delete;
    FreeWatch& operator=(const FreeWatch&) = delete;

    // Freed blocks so far that held the marker.
    size_t unwiped() const;
    // Freed blocks so far of at least the marker's length, to tell a
    // watch that saw nothing from one that saw no frees.
    size_t searched() const;

private:
    std::string marker_;
};

}  // namespace korvidane_test

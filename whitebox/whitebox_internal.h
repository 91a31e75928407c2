// Pieces of the white-box library shared between its own files and its
// tests; not for other modules.
#pragma once

#include <chrono>
#include <cstddef>

// Prints "Memory allocate fail" and the "[Safe Line]" line naming line and
// source (plain standard output).
void WU_reportAllocationFailure(int line, const char* source);
// A zero-filled buffer; on failure the report above names line and source,
// so each failed allocation is reported once, where it was asked for.
void* WU_allocate(size_t size, int line, const char* source);

// The guard over the live result. publish makes text the result the guard
// watches; retire stops it watching text (before the text is wiped or
// freed). Both take the guard's lock, so the guard never sees a result that
// its owner has finalised.
void QZWhiteBoxGuard_start();
void QZWhiteBoxGuard_publish(char* text);
void QZWhiteBoxGuard_retire(const char* text);
// One step of the guard: when far more time passed than it slept, the live
// result is overwritten with random bytes and forgotten. True when it wiped.
bool QZWhiteBoxGuard_check(std::chrono::milliseconds slept, std::chrono::milliseconds elapsed);

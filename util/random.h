// Randomness ("Tool"): bytes from the system's random device, buffers
// scrambled with them before release, and session identifiers.
#pragma once

#include <cstddef>

// Fills n bytes from the random device; false (buffer unchanged) without it.
// A read that fails leaves zeros in its part of the buffer.
bool getSecureRandom(void* buffer, size_t n);
// Overwrites length bytes with random bytes (zeros without a random device),
// for texts that must not survive as a recognisable pattern either;
// scrambleFree also frees. Null does nothing.
void scrambleMemory(void* bytes, size_t length);
void scrambleFree(void* bytes, size_t length);
// New "XXXXXXXX_SID" session identifier; caller frees.
char* genUUID();

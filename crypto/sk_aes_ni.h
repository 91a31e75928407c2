// AES block core on the processor's AES instructions (x86 AES-NI), chosen at
// run time when the CPU has them; the table core in sk_aes.cpp is the
// fallback. Both read the same round-key words, so a context set up on one
// path can be used on the other. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sk_engine.h"

// True when the instruction path is in use: the CPU has the instructions
// and the table path has not been forced.
bool skAesInstructionsActive();
// Makes every later block run on the table code (true) or back on the
// instructions when the CPU has them (false). For tests and benchmarks that
// compare the two paths; the service never calls it.
void skAesForceTables(bool force);

// The same contract as skAesEncrypt / skAesDecrypt; call only while
// skAesInstructionsActive() is true.
void skAesNiEncrypt(const uint32_t* schedule, size_t words, const unsigned char in[16],
                    unsigned char out[16]);
void skAesNiDecrypt(const uint32_t* schedule, size_t words, const unsigned char in[16],
                    unsigned char out[16]);

// Runs blocks whole AES blocks of an ECB or CBC context (padded or not) from
// in to out in one pass, the chaining block carried as the block steps carry
// it; out may be in. Returns blocks, or 0 without touching anything when the
// context is not such a context, out is null or the instructions are not in use.
uint64_t skAesRunBlocks(SK_CONTEXT* ctx, const unsigned char* in, uint64_t blocks, unsigned char* out,
                        bool decrypt);

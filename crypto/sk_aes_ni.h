// AES block core on the processor's AES instructions (x86 AES-NI, and VAES
// on 256-bit registers beside them), chosen at run time from what the CPU
// offers; the table core in sk_aes.cpp is the fallback. All paths read the
// same round-key words, so a context set up on one path can be used on
// another. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sk_engine.h"

// The AES cores, from the fallback to the widest: the tables, the AES
// instructions on 128-bit registers, and the same on 256-bit registers (two
// blocks per instruction) where the CPU and the OS support them.
enum SkAesPath { SK_AES_TABLES, SK_AES_NI, SK_AES_VAES };

// The path every block takes now: the widest the CPU offers, at most the
// limit set below.
SkAesPath skAesPathInUse();
// True when the path in use is one of the instruction paths.
bool skAesInstructionsActive();
// Makes every later block run on at most the given path (SK_AES_VAES lifts
// the limit). For tests and benchmarks that compare the paths; the service
// never calls it.
void skAesLimitPath(SkAesPath widest);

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

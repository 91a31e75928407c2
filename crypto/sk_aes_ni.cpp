// AES on the processor's AES instructions. The round keys stay in the
// engine's form (one 32-bit word per column, first byte most significant);
// each is byte-swapped into a register as it is needed. The decryption
// schedule already is the equivalent inverse cipher's, which is what the
// decryption instructions expect. Without x86 the path reports itself absent.
#include "sk_aes_ni.h"

#include <atomic>

#include "sk_core.h"
#include "util.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

namespace {

bool cpuHasAesInstructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    // The byte swap of the round keys needs SSSE3 beside AES-NI.
    return (ecx & bit_AES) != 0 && (ecx & bit_SSSE3) != 0;
}

__attribute__((target("aes,ssse3"))) inline __m128i roundKey(const uint32_t* schedule, size_t round) {
    const __m128i swapWords = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + 4 * round));
    return _mm_shuffle_epi8(words, swapWords);
}

// The round keys of one schedule in register form, converted once for a
// whole run of blocks; wiped after use like every copy of key material.
struct RoundKeys {
    __m128i key[15];
    size_t rounds;
};

__attribute__((target("aes,ssse3"))) void loadKeys(RoundKeys& keys, const uint32_t* schedule, size_t words) {
    keys.rounds = words / 4 - 1;
    for (size_t round = 0; round <= keys.rounds; ++round) keys.key[round] = roundKey(schedule, round);
}

__attribute__((target("aes,ssse3"))) inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("aes,ssse3"))) inline void store(unsigned char* p, __m128i block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
}

// Lanes independent blocks at once, so that the instructions' latency
// overlaps (ECB both ways, CBC decryption); one lane is the plain cipher.
template <int Lanes, bool Decrypt>
__attribute__((target("aes,ssse3"))) inline void cipherLanes(const RoundKeys& keys, __m128i* state) {
    for (int lane = 0; lane < Lanes; ++lane) state[lane] = _mm_xor_si128(state[lane], keys.key[0]);
    for (size_t round = 1; round < keys.rounds; ++round)
        for (int lane = 0; lane < Lanes; ++lane)
            state[lane] = Decrypt ? _mm_aesdec_si128(state[lane], keys.key[round])
                                  : _mm_aesenc_si128(state[lane], keys.key[round]);
    for (int lane = 0; lane < Lanes; ++lane)
        state[lane] = Decrypt ? _mm_aesdeclast_si128(state[lane], keys.key[keys.rounds])
                              : _mm_aesenclast_si128(state[lane], keys.key[keys.rounds]);
}

// Each block of CBC encryption needs the one before, so it runs one lane.
__attribute__((target("aes,ssse3"))) void encryptCbc(const RoundKeys& keys, unsigned char chain[16],
                                                     const unsigned char* in, uint64_t blocks, unsigned char* out) {
    __m128i state = load(chain);
    for (uint64_t i = 0; i < blocks; ++i) {
        state = _mm_xor_si128(state, load(in + 16 * i));
        cipherLanes<1, false>(keys, &state);
        store(out + 16 * i, state);
    }
    store(chain, state);
}

// ECB, and CBC decryption when chain is given: four blocks are read before
// any is written, so out may be the same buffer as in.
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) void runLanes(const RoundKeys& keys, unsigned char* chain,
                                                   const unsigned char* in, uint64_t blocks, unsigned char* out) {
    __m128i previous = chain ? load(chain) : _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 4 <= blocks; i += 4) {
        __m128i cipher[4], state[4];
        for (int lane = 0; lane < 4; ++lane) state[lane] = cipher[lane] = load(in + 16 * (i + lane));
        cipherLanes<4, Decrypt>(keys, state);
        if (chain) {
            for (int lane = 0; lane < 4; ++lane) {
                state[lane] = _mm_xor_si128(state[lane], previous);
                previous = cipher[lane];
            }
        }
        for (int lane = 0; lane < 4; ++lane) store(out + 16 * (i + lane), state[lane]);
    }
    for (; i < blocks; ++i) {
        __m128i cipher = load(in + 16 * i), state = cipher;
        cipherLanes<1, Decrypt>(keys, &state);
        if (chain) {
            state = _mm_xor_si128(state, previous);
            previous = cipher;
        }
        store(out + 16 * i, state);
    }
    if (chain) store(chain, previous);
}

// A single block takes each round key straight from the schedule, so no
// copy of the keys is left behind.
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) void oneBlock(const uint32_t* schedule, size_t words, const unsigned char in[16],
                                                   unsigned char out[16]) {
    const size_t rounds = words / 4 - 1;
    __m128i state = _mm_xor_si128(load(in), roundKey(schedule, 0));
    for (size_t round = 1; round < rounds; ++round)
        state = Decrypt ? _mm_aesdec_si128(state, roundKey(schedule, round))
                        : _mm_aesenc_si128(state, roundKey(schedule, round));
    state = Decrypt ? _mm_aesdeclast_si128(state, roundKey(schedule, rounds))
                    : _mm_aesenclast_si128(state, roundKey(schedule, rounds));
    store(out, state);
}

}  // namespace

__attribute__((target("aes,ssse3"))) void skAesNiEncrypt(const uint32_t* schedule, size_t words,
                                                         const unsigned char in[16], unsigned char out[16]) {
    oneBlock<false>(schedule, words, in, out);
}

__attribute__((target("aes,ssse3"))) void skAesNiDecrypt(const uint32_t* schedule, size_t words,
                                                         const unsigned char in[16], unsigned char out[16]) {
    oneBlock<true>(schedule, words, in, out);
}

uint64_t skAesRunBlocks(SK_CONTEXT* ctx, const unsigned char* in, uint64_t blocks, unsigned char* out,
                        bool decrypt) {
    const SkMode mode = skModeOf(ctx->mechanism);
    const bool chained = mode == SK_MODE_CBC || mode == SK_MODE_CBC_PAD;
    if (ctx->blockSize != 16 || out == nullptr || !(chained || mode == SK_MODE_ECB) || !skAesInstructionsActive())
        return 0;
    RoundKeys keys;
    loadKeys(keys, ctx->schedule, ctx->scheduleSize);
    unsigned char* chain = chained ? ctx->chain : nullptr;
    if (decrypt)
        runLanes<true>(keys, chain, in, blocks, out);
    else if (chained)
        encryptCbc(keys, chain, in, blocks, out);
    else
        runLanes<false>(keys, nullptr, in, blocks, out);
    wipeMemory(&keys, sizeof keys);
    return blocks;
}

#else

namespace {

bool cpuHasAesInstructions() { return false; }

}  // namespace

void skAesNiEncrypt(const uint32_t*, size_t, const unsigned char*, unsigned char*) {}
void skAesNiDecrypt(const uint32_t*, size_t, const unsigned char*, unsigned char*) {}
uint64_t skAesRunBlocks(SK_CONTEXT*, const unsigned char*, uint64_t, unsigned char*, bool) { return 0; }

#endif

namespace {

std::atomic<bool> tablesForced{false};

}  // namespace

bool skAesInstructionsActive() {
    static const bool present = cpuHasAesInstructions();
    return present && !tablesForced.load(std::memory_order_relaxed);
}

void skAesForceTables(bool force) { tablesForced.store(force, std::memory_order_relaxed); }

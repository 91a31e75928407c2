// AES on the processor's AES instructions. The round keys stay in the
// engine's form (one 32-bit word per column, first byte most significant);
// the one-lane paths byte-swap each into a register as it is needed, the
// eight-lane loop swaps them once per call into a copy it wipes. The decryption
// schedule already is the equivalent inverse cipher's, which is what the
// decryption instructions expect. Without x86 the path reports itself absent.
#include "sk_aes_ni.h"

#include <atomic>

#include "sk_core.h"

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

// The round keys of one schedule, each byte-swapped into a register where
// it is used; no copy of them is made in memory, so none is left to wipe.
struct RoundKeys {
    const uint32_t* schedule;
    size_t rounds;
    explicit RoundKeys(const uint32_t* words, size_t count) : schedule(words), rounds(count / 4 - 1) {}
    __attribute__((target("aes,ssse3"))) __m128i key(size_t round) const { return roundKey(schedule, round); }
};

__attribute__((target("aes,ssse3"))) inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("aes,ssse3"))) inline void store(unsigned char* p, __m128i block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
}

template <bool Decrypt>
__attribute__((target("aes,ssse3"))) inline __m128i middleRound(__m128i state, __m128i key) {
    return Decrypt ? _mm_aesdec_si128(state, key) : _mm_aesenc_si128(state, key);
}

template <bool Decrypt>
__attribute__((target("aes,ssse3"))) inline __m128i lastRound(__m128i state, __m128i key) {
    return Decrypt ? _mm_aesdeclast_si128(state, key) : _mm_aesenclast_si128(state, key);
}

// The plain cipher (or the equivalent inverse cipher) on one block, with
// either form of the round keys.
template <bool Decrypt, typename Keys>
__attribute__((target("aes,ssse3"))) inline __m128i cipherOne(const Keys& keys, __m128i state) {
    state = _mm_xor_si128(state, keys.key(0));
    for (size_t round = 1; round < keys.rounds; ++round) state = middleRound<Decrypt>(state, keys.key(round));
    return lastRound<Decrypt>(state, keys.key(keys.rounds));
}

// The round keys of one schedule byte-swapped once into an aligned copy, so
// that the wide loops below take each as a memory operand instead of
// swapping it again for every batch; the copy is wiped when it goes.
struct LaneKeys {
    alignas(16) __m128i swapped[15];
    size_t rounds;
    __attribute__((target("aes,ssse3"))) explicit LaneKeys(const RoundKeys& keys) : rounds(keys.rounds) {
        for (size_t round = 0; round <= rounds; ++round) swapped[round] = keys.key(round);
    }
    ~LaneKeys() { skWipe(swapped, sizeof swapped); }
    LaneKeys(const LaneKeys&) = delete;
    LaneKeys& operator=(const LaneKeys&) = delete;
    __m128i key(size_t round) const { return swapped[round]; }
};

constexpr size_t kLanes = 8;

// Eight independent blocks side by side, so that the instructions'
// latencies overlap (ECB both ways, CBC decryption).
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) inline void cipherLanes(const LaneKeys& keys, __m128i (&lanes)[kLanes]) {
#pragma GCC unroll 8
    for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = _mm_xor_si128(lanes[lane], keys.key(0));
    for (size_t round = 1; round < keys.rounds; ++round) {
        const __m128i key = keys.key(round);
#pragma GCC unroll 8
        for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = middleRound<Decrypt>(lanes[lane], key);
    }
    const __m128i last = keys.key(keys.rounds);
#pragma GCC unroll 8
    for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = lastRound<Decrypt>(lanes[lane], last);
}

// Each block of CBC encryption needs the one before, so it runs one lane.
__attribute__((target("aes,ssse3"))) void encryptCbc(const RoundKeys& keys, unsigned char chain[16],
                                                     const unsigned char* in, uint64_t blocks,
                                                     unsigned char* out) {
    __m128i state = load(chain);
    for (uint64_t i = 0; i < blocks; ++i) {
        state = cipherOne<false>(keys, _mm_xor_si128(state, load(in + 16 * i)));
        store(out + 16 * i, state);
    }
    store(chain, state);
}

// ECB, and CBC decryption when chain is given, eight blocks at a time. Every
// ciphertext block of a batch, the ones the chaining needs included, is read
// before any of the batch is written, so out may be the same buffer as in.
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) void runLanes(const RoundKeys& roundKeys, unsigned char* chain,
                                                   const unsigned char* in, uint64_t blocks,
                                                   unsigned char* out) {
    const LaneKeys keys(roundKeys);
    __m128i previous = chain ? load(chain) : _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes) {
        const unsigned char* batch = in + 16 * i;
        __m128i lanes[kLanes];
#pragma GCC unroll 8
        for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = load(batch + 16 * lane);
        cipherLanes<Decrypt>(keys, lanes);
        if (chain) {
            const __m128i next = load(batch + 16 * (kLanes - 1));
            lanes[0] = _mm_xor_si128(lanes[0], previous);
#pragma GCC unroll 8
            for (size_t lane = 1; lane < kLanes; ++lane)
                lanes[lane] = _mm_xor_si128(lanes[lane], load(batch + 16 * (lane - 1)));
            previous = next;
        }
        unsigned char* target = out + 16 * i;
#pragma GCC unroll 8
        for (size_t lane = 0; lane < kLanes; ++lane) store(target + 16 * lane, lanes[lane]);
    }
    for (; i < blocks; ++i) {
        const __m128i cipher = load(in + 16 * i);
        __m128i plain = cipherOne<Decrypt>(keys, cipher);
        if (chain) {
            plain = _mm_xor_si128(plain, previous);
            previous = cipher;
        }
        store(out + 16 * i, plain);
    }
    if (chain) store(chain, previous);
}

}  // namespace

__attribute__((target("aes,ssse3"))) void skAesNiEncrypt(const uint32_t* schedule, size_t words,
                                                         const unsigned char in[16], unsigned char out[16]) {
    store(out, cipherOne<false>(RoundKeys(schedule, words), load(in)));
}

__attribute__((target("aes,ssse3"))) void skAesNiDecrypt(const uint32_t* schedule, size_t words,
                                                         const unsigned char in[16], unsigned char out[16]) {
    store(out, cipherOne<true>(RoundKeys(schedule, words), load(in)));
}

uint64_t skAesRunBlocks(SK_CONTEXT* ctx, const unsigned char* in, uint64_t blocks, unsigned char* out,
                        bool decrypt) {
    const SkMode mode = skModeOf(ctx->mechanism);
    const bool chained = mode == SK_MODE_CBC || mode == SK_MODE_CBC_PAD;
    if (ctx->blockSize != 16 || out == nullptr || !(chained || mode == SK_MODE_ECB) ||
        !skAesInstructionsActive())
        return 0;
    const RoundKeys keys(ctx->schedule, ctx->scheduleSize);
    unsigned char* chain = chained ? ctx->chain : nullptr;
    if (decrypt)
        runLanes<true>(keys, chain, in, blocks, out);
    else if (chained)
        encryptCbc(keys, chain, in, blocks, out);
    else
        runLanes<false>(keys, nullptr, in, blocks, out);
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

// AES on the processor's AES instructions. The round keys stay in the
// engine's form (one 32-bit word per column, first byte most significant);
// each is byte-swapped into a register as it is needed. The decryption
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

// The plain cipher (or the equivalent inverse cipher) on one block.
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) inline __m128i cipherOne(const RoundKeys& keys, __m128i state) {
    state = _mm_xor_si128(state, keys.key(0));
    for (size_t round = 1; round < keys.rounds; ++round) state = middleRound<Decrypt>(state, keys.key(round));
    return lastRound<Decrypt>(state, keys.key(keys.rounds));
}

// Four independent blocks side by side, written out lane by lane so that
// they stay in registers and the instructions' latencies overlap (ECB both
// ways, CBC decryption).
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) inline void cipherFour(const RoundKeys& keys, __m128i& a, __m128i& b,
                                                            __m128i& c, __m128i& d) {
    const __m128i first = keys.key(0);
    a = _mm_xor_si128(a, first);
    b = _mm_xor_si128(b, first);
    c = _mm_xor_si128(c, first);
    d = _mm_xor_si128(d, first);
    for (size_t round = 1; round < keys.rounds; ++round) {
        const __m128i key = keys.key(round);
        a = middleRound<Decrypt>(a, key);
        b = middleRound<Decrypt>(b, key);
        c = middleRound<Decrypt>(c, key);
        d = middleRound<Decrypt>(d, key);
    }
    const __m128i last = keys.key(keys.rounds);
    a = lastRound<Decrypt>(a, last);
    b = lastRound<Decrypt>(b, last);
    c = lastRound<Decrypt>(c, last);
    d = lastRound<Decrypt>(d, last);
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

// ECB, and CBC decryption when chain is given: four blocks at a time, are read before
// any is written, so out may be the same buffer as in.
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) void runLanes(const RoundKeys& keys, unsigned char* chain,
                                                   const unsigned char* in, uint64_t blocks,
                                                   unsigned char* out) {
    __m128i previous = chain ? load(chain) : _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 4 <= blocks; i += 4) {
        const unsigned char* block = in + 16 * i;
        const __m128i c0 = load(block), c1 = load(block + 16), c2 = load(block + 32), c3 = load(block + 48);
        __m128i p0 = c0, p1 = c1, p2 = c2, p3 = c3;
        cipherFour<Decrypt>(keys, p0, p1, p2, p3);
        if (chain) {
            p0 = _mm_xor_si128(p0, previous);
            p1 = _mm_xor_si128(p1, c0);
            p2 = _mm_xor_si128(p2, c1);
            p3 = _mm_xor_si128(p3, c2);
            previous = c3;
        }
        unsigned char* target = out + 16 * i;
        store(target, p0);
        store(target + 16, p1);
        store(target + 32, p2);
        store(target + 48, p3);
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

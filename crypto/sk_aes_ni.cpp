// AES on the processor's AES instructions. The round keys stay in the
// engine's form (one 32-bit word per column, first byte most significant);
// the one-lane paths byte-swap each into a register as it is needed, the
// wide loops swap them once per call into a copy they wipe. The decryption
// schedule already is the equivalent inverse cipher's, which is what the
// decryption instructions expect. Every function that uses the instructions
// carries its own target attribute, so the binary still runs on a CPU
// without them; without x86 the paths report themselves absent.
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

// The extended register state the OS saves on a context switch (XCR0).
uint64_t savedRegisterState() {
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t(high) << 32) | low;
}

// VAES on 256-bit registers needs the CPU's VAES and AVX2 and an OS that
// saves the upper halves of the registers (XMM and YMM state in XCR0).
bool cpuHasWideAesInstructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    constexpr uint64_t kXmmAndYmmState = 0x6;
    if ((savedRegisterState() & kXmmAndYmmState) != kXmmAndYmmState) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & bit_AVX2) != 0 && (ecx & bit_VAES) != 0;
}

SkAesPath offeredPath() {
    if (!cpuHasAesInstructions()) return SK_AES_TABLES;
    return cpuHasWideAesInstructions() ? SK_AES_VAES : SK_AES_NI;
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

// The round keys broadcast into both halves of 256-bit values, one aligned
// copy per call that the wide loop takes as memory operands (eight states
// and fifteen keys do not fit the sixteen registers); wiped when it goes.
struct WideKeys {
    alignas(32) __m256i broadcast[15];
    size_t rounds;
    __attribute__((target("aes,ssse3,avx2,vaes"))) explicit WideKeys(const RoundKeys& keys)
        : rounds(keys.rounds) {
        for (size_t round = 0; round <= rounds; ++round)
            broadcast[round] = _mm256_broadcastsi128_si256(keys.key(round));
    }
    ~WideKeys() { skWipe(broadcast, sizeof broadcast); }
    WideKeys(const WideKeys&) = delete;
    WideKeys& operator=(const WideKeys&) = delete;
    __attribute__((target("aes,ssse3,avx2,vaes"))) __m256i key(size_t round) const {
        return broadcast[round];
    }
};

// Eight 256-bit registers of two blocks each: sixteen blocks in flight, enough
// to cover the latency of the instructions on both AES units.
constexpr size_t kWideLanes = 8;
constexpr size_t kWideBlocks = 2 * kWideLanes;

template <bool Decrypt>
__attribute__((target("aes,ssse3,avx2,vaes"))) inline __m256i wideMiddleRound(__m256i state, __m256i key) {
    return Decrypt ? _mm256_aesdec_epi128(state, key) : _mm256_aesenc_epi128(state, key);
}

template <bool Decrypt>
__attribute__((target("aes,ssse3,avx2,vaes"))) inline __m256i wideLastRound(__m256i state, __m256i key) {
    return Decrypt ? _mm256_aesdeclast_epi128(state, key) : _mm256_aesenclast_epi128(state, key);
}

template <bool Decrypt>
__attribute__((target("aes,ssse3,avx2,vaes"))) inline void cipherWide(const WideKeys& keys,
                                                                      __m256i (&lanes)[kWideLanes]) {
#pragma GCC unroll 8
    for (size_t lane = 0; lane < kWideLanes; ++lane) lanes[lane] = _mm256_xor_si256(lanes[lane], keys.key(0));
    for (size_t round = 1; round < keys.rounds; ++round) {
        const __m256i key = keys.key(round);
#pragma GCC unroll 8
        for (size_t lane = 0; lane < kWideLanes; ++lane)
            lanes[lane] = wideMiddleRound<Decrypt>(lanes[lane], key);
    }
    const __m256i last = keys.key(keys.rounds);
#pragma GCC unroll 8
    for (size_t lane = 0; lane < kWideLanes; ++lane) lanes[lane] = wideLastRound<Decrypt>(lanes[lane], last);
}

__attribute__((target("aes,ssse3,avx2,vaes"))) inline __m256i loadWide(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("aes,ssse3,avx2,vaes"))) inline void storeWide(unsigned char* p, __m256i blocks) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), blocks);
}

// As runLanes, sixteen blocks at a time with the same in-place rule; the
// blocks short of a whole batch go to runLanes. All vector registers are
// cleared on the way out: they held round keys and plaintext, and clearing
// them also leaves the upper halves clean for code without VEX encoding.
template <bool Decrypt>
__attribute__((target("aes,ssse3,avx2,vaes"))) void runWide(const RoundKeys& roundKeys, unsigned char* chain,
                                                            const unsigned char* in, uint64_t blocks,
                                                            unsigned char* out) {
    uint64_t i = 0;
    {
        const WideKeys keys(roundKeys);
        __m128i previous = chain ? load(chain) : _mm_setzero_si128();
        for (; i + kWideBlocks <= blocks; i += kWideBlocks) {
            const unsigned char* batch = in + 16 * i;
            __m256i lanes[kWideLanes];
#pragma GCC unroll 8
            for (size_t lane = 0; lane < kWideLanes; ++lane) lanes[lane] = loadWide(batch + 32 * lane);
            cipherWide<Decrypt>(keys, lanes);
            if (chain) {
                // Each pair of blocks takes the two ciphertext blocks just
                // before it; the first pair's first one is the chaining block.
                const __m128i next = load(batch + 16 * (kWideBlocks - 1));
                lanes[0] = _mm256_xor_si256(lanes[0], _mm256_set_m128i(load(batch), previous));
#pragma GCC unroll 8
                for (size_t lane = 1; lane < kWideLanes; ++lane)
                    lanes[lane] = _mm256_xor_si256(lanes[lane], loadWide(batch + 32 * lane - 16));
                previous = next;
            }
            unsigned char* target = out + 16 * i;
#pragma GCC unroll 8
            for (size_t lane = 0; lane < kWideLanes; ++lane) storeWide(target + 32 * lane, lanes[lane]);
        }
        if (chain) store(chain, previous);
    }
    runLanes<Decrypt>(roundKeys, chain, in + 16 * i, blocks - i, out + 16 * i);
    _mm256_zeroall();
}

// ECB both ways and CBC decryption: the blocks do not depend on each other.
template <bool Decrypt>
void runIndependent(SkAesPath path, const RoundKeys& keys, unsigned char* chain, const unsigned char* in,
                    uint64_t blocks, unsigned char* out) {
    if (path == SK_AES_VAES)
        runWide<Decrypt>(keys, chain, in, blocks, out);
    else
        runLanes<Decrypt>(keys, chain, in, blocks, out);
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
    const SkAesPath path = skAesPathInUse();
    if (ctx->blockSize != 16 || out == nullptr || !(chained || mode == SK_MODE_ECB) || path == SK_AES_TABLES)
        return 0;
    const RoundKeys keys(ctx->schedule, ctx->scheduleSize);
    unsigned char* chain = chained ? ctx->chain : nullptr;
    if (decrypt)
        runIndependent<true>(path, keys, chain, in, blocks, out);
    else if (chained)
        encryptCbc(keys, chain, in, blocks, out);
    else
        runIndependent<false>(path, keys, nullptr, in, blocks, out);
    return blocks;
}

#else

namespace {

SkAesPath offeredPath() { return SK_AES_TABLES; }

}  // namespace

void skAesNiEncrypt(const uint32_t*, size_t, const unsigned char*, unsigned char*) {}
void skAesNiDecrypt(const uint32_t*, size_t, const unsigned char*, unsigned char*) {}
uint64_t skAesRunBlocks(SK_CONTEXT*, const unsigned char*, uint64_t, unsigned char*, bool) { return 0; }

#endif

namespace {

std::atomic<SkAesPath> pathLimit{SK_AES_VAES};

}  // namespace

SkAesPath skAesPathInUse() {
    static const SkAesPath offered = offeredPath();
    const SkAesPath limit = pathLimit.load(std::memory_order_relaxed);
    return limit < offered ? limit : offered;
}

bool skAesInstructionsActive() { return skAesPathInUse() != SK_AES_TABLES; }

void skAesLimitPath(SkAesPath widest) { pathLimit.store(widest, std::memory_order_relaxed); }

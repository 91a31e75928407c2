// DES block core (FIPS 46-3). The eight S-boxes are merged with the P
// permutation into combined tables at compile time; the permutations and the
// key schedule work on 64-bit words with bit positions numbered as in the
// standard (1 = most significant bit).
#include "sk_core.h"

#include <array>

namespace {

constexpr uint8_t kInitialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kPermutationP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Permuted choice 1: 56 key bits (parity bits dropped) into C and D.
constexpr uint8_t kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Permuted choice 2: 48 sub-key bits from the rotated C and D.
constexpr uint8_t kPermutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit k (1 = most significant of outBits) is input bit table[k - 1]
// (1 = most significant of inBits).
constexpr uint64_t permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
    uint64_t out = 0;
    for (int k = 0; k < outBits; ++k) out = (out << 1) | ((in >> (inBits - table[k])) & 1);
    return out;
}

using CombinedTables = std::array<std::array<uint32_t, 64>, 8>;

// Box i's 4-bit output sits at bits 4i + 1 .. 4i + 4 before P.
constexpr CombinedTables makeCombinedTables() {
    CombinedTables sp{};
    for (int box = 0; box < 8; ++box) {
        for (int six = 0; six < 64; ++six) {
            int row = ((six >> 4) & 2) | (six & 1);
            int column = (six >> 1) & 0xF;
            uint64_t placed = uint64_t(kSBoxes[box][row * 16 + column]) << (28 - 4 * box);
            sp[box][six] = static_cast<uint32_t>(permute(placed, 32, kPermutationP, 32));
        }
    }
    return sp;
}

constexpr CombinedTables kCombined = makeCombinedTables();

constexpr std::array<uint8_t, 64> makeFinalPermutation() {
    std::array<uint8_t, 64> fp{};
    for (int k = 0; k < 64; ++k) fp[kInitialPermutation[k] - 1] = static_cast<uint8_t>(k + 1);
    return fp;
}

constexpr std::array<uint8_t, 64> kFinalPermutation = makeFinalPermutation();

uint32_t rotl32(uint32_t w, int n) { return n == 0 ? w : (w << n) | (w >> (32 - n)); }

uint32_t rotl28(uint32_t w, int n) { return ((w << n) | (w >> (28 - n))) & 0x0FFFFFFF; }

// f(R, K): the expansion E takes six bits around every 4-bit group, which is
// a window of the word rotated so that bit 32 comes first.
uint32_t feistel(uint32_t r, uint32_t keyHigh, uint32_t keyLow) {
    const uint32_t rotated = (r >> 1) | (r << 31);
    uint32_t out = 0;
    for (int box = 0; box < 8; ++box) {
        uint32_t window = (rotl32(rotated, 4 * box) >> 26) & 0x3F;
        uint32_t keyWord = box < 4 ? keyHigh : keyLow;
        uint32_t keyBits = (keyWord >> (24 - 8 * (box % 4))) & 0x3F;
        out ^= kCombined[box][window ^ keyBits];
    }
    return out;
}

uint64_t loadBlock(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void storeBlock(unsigned char* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

}  // namespace

// Each round's 48-bit sub-key is kept as eight 6-bit groups, four per word
// (one per byte), in the order the S-boxes consume them.
void skDesSchedule(uint32_t subkeys[32], const unsigned char key[8], bool decrypt) {
    uint64_t cd = permute(loadBlock(key), 64, kPermutedChoice1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        c = rotl28(c, kLeftShifts[round]);
        d = rotl28(d, kLeftShifts[round]);
        uint64_t k = permute((uint64_t(c) << 28) | d, 56, kPermutedChoice2, 48);
        uint32_t words[2] = {0, 0};
        for (int group = 0; group < 8; ++group) {
            uint32_t six = static_cast<uint32_t>(k >> (42 - 6 * group)) & 0x3F;
            words[group / 4] |= six << (24 - 8 * (group % 4));
        }
        int slot = decrypt ? 15 - round : round;
        subkeys[2 * slot] = words[0];
        subkeys[2 * slot + 1] = words[1];
    }
}

void skDesRounds(const uint32_t subkeys[32], const unsigned char in[8], unsigned char out[8]) {
    uint64_t block = permute(loadBlock(in), 64, kInitialPermutation, 64);
    uint32_t left = static_cast<uint32_t>(block >> 32);
    uint32_t right = static_cast<uint32_t>(block);
    for (int round = 0; round < 16; ++round) {
        uint32_t next = left ^ feistel(right, subkeys[2 * round], subkeys[2 * round + 1]);
        left = right;
        right = next;
    }
    uint64_t preoutput = (uint64_t(right) << 32) | left;
    storeBlock(out, permute(preoutput, 64, kFinalPermutation.data(), 64));
}

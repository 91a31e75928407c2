// AES block core: FIPS 197 on 32-bit round tables. The S-box, its inverse
// and the two round tables are derived at compile time from the field
// arithmetic of GF(2^8), so nothing is computed or shared at run time.
#include "sk_core.h"

#include <array>

#include "sk_aes_ni.h"

namespace {

constexpr uint8_t xtime(uint8_t b) { return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & 1) product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

struct Tables {
    std::array<uint8_t, 256> sbox{};
    std::array<uint8_t, 256> inverseSbox{};
    // Column produced by one state byte in a full round (SubBytes + MixColumns)
    // and its inverse (InvSubBytes + InvMixColumns); the other three byte
    // positions use the same words rotated.
    std::array<uint32_t, 256> forward{};
    std::array<uint32_t, 256> inverse{};
};

constexpr Tables makeTables() {
    Tables t{};
    // Powers of the generator 3 enumerate every non-zero element, which gives
    // the multiplicative inverses without a search.
    std::array<uint8_t, 256> power{};
    std::array<uint8_t, 256> logarithm{};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = x;
        logarithm[x] = static_cast<uint8_t>(i);
        x = static_cast<uint8_t>(x ^ xtime(x));
    }
    for (int v = 0; v < 256; ++v) {
        uint8_t inv = v == 0 ? 0 : power[(255 - logarithm[v]) % 255];
        uint8_t s = inv;
        for (int r = 1; r <= 4; ++r) s ^= static_cast<uint8_t>((inv << r) | (inv >> (8 - r)));
        s ^= 0x63;
        t.sbox[v] = s;
        t.inverseSbox[s] = static_cast<uint8_t>(v);
    }
    for (int v = 0; v < 256; ++v) {
        uint8_t s = t.sbox[v];
        t.forward[v] =
            (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | uint32_t(gmul(s, 3));
        uint8_t u = t.inverseSbox[v];
        t.inverse[v] = (uint32_t(gmul(u, 14)) << 24) | (uint32_t(gmul(u, 9)) << 16) |
                       (uint32_t(gmul(u, 13)) << 8) | uint32_t(gmul(u, 11));
    }
    return t;
}

constexpr Tables kTables = makeTables();

constexpr uint32_t rotr8(uint32_t w, int bytes) {
    return bytes == 0 ? w : (w >> (8 * bytes)) | (w << (32 - 8 * bytes));
}

uint32_t load(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void store(unsigned char* p, uint32_t w) {
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
}

uint8_t byteOf(uint32_t w, int index) { return static_cast<uint8_t>(w >> (24 - 8 * index)); }

uint32_t subWord(uint32_t w) {
    return (uint32_t(kTables.sbox[byteOf(w, 0)]) << 24) | (uint32_t(kTables.sbox[byteOf(w, 1)]) << 16) |
           (uint32_t(kTables.sbox[byteOf(w, 2)]) << 8) | uint32_t(kTables.sbox[byteOf(w, 3)]);
}

// InvMixColumns of one round-key word: the inverse table applied to bytes
// that the S-box maps back to themselves.
uint32_t invMixColumn(uint32_t w) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out ^= rotr8(kTables.inverse[kTables.sbox[byteOf(w, i)]], i);
    return out;
}

// One pass of the cipher or of the equivalent inverse cipher: they differ
// only in their tables and in the column each row's byte comes from, c + r
// for ShiftRows and c - r (that is c + 3r) for InvShiftRows, so shift is 1 or 3.
void runRounds(const uint32_t* rk, size_t words, const std::array<uint32_t, 256>& round,
               const std::array<uint8_t, 256>& lastRound, int shift, const unsigned char in[16],
               unsigned char out[16]) {
    const size_t rounds = words / 4 - 1;
    auto byteFor = [shift](const uint32_t* state, int c, int row) {
        return byteOf(state[(c + shift * row) % 4], row);
    };
    uint32_t s[4];
    for (int c = 0; c < 4; ++c) s[c] = load(in + 4 * c) ^ rk[c];
    for (size_t r = 1; r < rounds; ++r) {
        uint32_t t[4];
        for (int c = 0; c < 4; ++c) {
            t[c] = rk[4 * r + c];
            for (int row = 0; row < 4; ++row) t[c] ^= rotr8(round[byteFor(s, c, row)], row);
        }
        for (int c = 0; c < 4; ++c) s[c] = t[c];
    }
    for (int c = 0; c < 4; ++c) {
        uint32_t w = 0;
        for (int row = 0; row < 4; ++row) w = (w << 8) | lastRound[byteFor(s, c, row)];
        store(out + 4 * c, w ^ rk[4 * rounds + c]);
    }
}

}  // namespace

void skAesExpandEncrypt(uint32_t* schedule, const unsigned char* key, size_t keyLength) {
    const size_t nk = keyLength / 4;
    const size_t words = keyLength + 28;
    for (size_t i = 0; i < nk; ++i) schedule[i] = load(key + 4 * i);
    uint8_t rcon = 1;
    for (size_t i = nk; i < words; ++i) {
        uint32_t temp = schedule[i - 1];
        if (i % nk == 0) {
            temp = subWord(rotr8(temp, 3)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        schedule[i] = schedule[i - nk] ^ temp;
    }
}

void skAesExpandDecrypt(uint32_t* schedule, const unsigned char* key, size_t keyLength) {
    uint32_t forward[60];
    skAesExpandEncrypt(forward, key, keyLength);
    const size_t rounds = keyLength / 4 + 6;
    for (size_t round = 0; round <= rounds; ++round) {
        for (size_t c = 0; c < 4; ++c) {
            uint32_t w = forward[4 * (rounds - round) + c];
            schedule[4 * round + c] = (round == 0 || round == rounds) ? w : invMixColumn(w);
        }
    }
    skWipe(forward, sizeof forward);
}

void skAesEncrypt(const uint32_t* rk, size_t words, const unsigned char in[16], unsigned char out[16]) {
    if (skAesInstructionsActive()) {
        skAesNiEncrypt(rk, words, in, out);
        return;
    }
    runRounds(rk, words, kTables.forward, kTables.sbox, 1, in, out);
}

void skAesDecrypt(const uint32_t* rk, size_t words, const unsigned char in[16], unsigned char out[16]) {
    if (skAesInstructionsActive()) {
        skAesNiDecrypt(rk, words, in, out);
        return;
    }
    runRounds(rk, words, kTables.inverse, kTables.inverseSbox, 3, in, out);
}

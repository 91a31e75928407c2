// RC4 stream core: the standard key scheduling and output generation.
// state[0..255] is the permutation, state[256] and state[257] are i and j.
#include "sk_core.h"

namespace {

void swapBytes(unsigned char& a, unsigned char& b) {
    unsigned char t = a;
    a = b;
    b = t;
}

}  // namespace

void skRc4Setup(unsigned char state[258], const unsigned char* key, size_t keyLength) {
    for (int i = 0; i < 256; ++i) state[i] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<unsigned char>(j + state[i] + key[static_cast<size_t>(i) % keyLength]);
        swapBytes(state[i], state[j]);
    }
    state[256] = 0;
    state[257] = 0;
}

void skRc4Apply(unsigned char state[258], unsigned char* data, uint64_t length) {
    unsigned char i = state[256];
    unsigned char j = state[257];
    for (uint64_t n = 0; n < length; ++n) {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + state[i]);
        swapBytes(state[i], state[j]);
        data[n] ^= state[static_cast<unsigned char>(state[i] + state[j])];
    }
    state[256] = i;
    state[257] = j;
}

// Block and stream cores of the cipher engine, shared by its front end
// (sk_context.cpp, sk_engine.cpp, sk_mac.cpp). Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sk_engine.h"

// Overwrites length bytes with zeros in a way the compiler keeps, for key
// schedules, blocks and contexts about to go out of use. The engine's own,
// so that it builds on nothing outside this folder.
inline void skWipe(void* bytes, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) p[i] = 0;
}

// AES (FIPS 197). Key lengths 16, 24 or 32 bytes; the schedule receives
// keyLength + 28 round-key words.
void skAesExpandEncrypt(uint32_t* schedule, const unsigned char* key, size_t keyLength);
// Equivalent-inverse-cipher round keys for skAesDecrypt.
void skAesExpandDecrypt(uint32_t* schedule, const unsigned char* key, size_t keyLength);
void skAesEncrypt(const uint32_t* schedule, size_t words, const unsigned char in[16], unsigned char out[16]);
void skAesDecrypt(const uint32_t* schedule, size_t words, const unsigned char in[16], unsigned char out[16]);

// DES (FIPS 46-3): 32 sub-key words for one 8-byte key, in encryption order
// or in decryption (reversed) order; skDesRounds runs one DES pass with them.
void skDesSchedule(uint32_t subkeys[32], const unsigned char key[8], bool decrypt);
void skDesRounds(const uint32_t subkeys[32], const unsigned char in[8], unsigned char out[8]);

// RC4: key scheduling into a 256-byte state plus the indices i and j, and
// the key stream XORed over length bytes of data in place.
void skRc4Setup(unsigned char state[258], const unsigned char* key, size_t keyLength);
void skRc4Apply(unsigned char state[258], unsigned char* data, uint64_t length);

// ---------------------------------------------------------------------------
// Context handling shared by the encryption, decryption and MAC front ends
// ---------------------------------------------------------------------------

enum SkFamily { SK_FAMILY_NONE, SK_FAMILY_RC4, SK_FAMILY_DES, SK_FAMILY_AES };
enum SkMode { SK_MODE_NONE, SK_MODE_STREAM, SK_MODE_ECB, SK_MODE_CBC, SK_MODE_CBC_PAD, SK_MODE_MAC };

SkFamily skFamilyOf(uint64_t mechanism);
SkMode skModeOf(uint64_t mechanism);

// Checks the key size for the mechanism's family and builds the schedule
// (decryption form when decrypt), block size and schedule size.
// CKR_KEY_SIZE_RANGE or CKR_ARGUMENTS_BAD (null key) leave the schedule untouched.
uint64_t skLoadKey(SK_CONTEXT* ctx, const unsigned char* key, uint64_t keyLength, bool decrypt);

// The block steps behind SK_EncryptBlock / SK_DecryptBlock, without checks.
void skEncryptStep(SK_CONTEXT* ctx, const unsigned char* in, unsigned char* out);
void skDecryptStep(SK_CONTEXT* ctx, const unsigned char* in, unsigned char* out);

// Feeds buffered + new input through step, one block at a time, while at
// least one block plus holdBack bytes are available; the rest stays in the
// context's buffer. out (may be null for the MAC) advances one block per step.
void skRunBlocks(SK_CONTEXT* ctx, const unsigned char* in, uint64_t length, unsigned char* out,
                 uint64_t holdBack, void (*step)(SK_CONTEXT*, const unsigned char*, unsigned char*));

// The cipher engine (SK_): a small symmetric engine in the style of PKCS #11,
// for the envelope of crypto.h, the crypto tests and the bench.
//
// It offers DES / triple DES, AES-128/192/256 and RC4 in ECB, CBC and
// CBC-with-padding modes plus a CBC-MAC. It never allocates and keeps all
// state in the caller's SK_CONTEXT, so contexts may be used on different
// threads at once.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Cipher engine (SK_)
// ---------------------------------------------------------------------------

// Mechanisms (PKCS #11 numbers). DES and DES3 numbers behave alike: the key
// length (8, 16 or 24 bytes) chooses single DES or two-/three-key triple DES.
#define CKM_RC4 0x111u
#define CKM_DES_ECB 0x121u
#define CKM_DES_CBC 0x122u
#define CKM_DES_MAC 0x123u
#define CKM_DES_MAC_GENERAL 0x124u
#define CKM_DES_CBC_PAD 0x125u
#define CKM_DES3_ECB 0x132u
#define CKM_DES3_CBC 0x133u
#define CKM_DES3_MAC 0x134u
#define CKM_DES3_MAC_GENERAL 0x135u
#define CKM_DES3_CBC_PAD 0x136u
#define CKM_AES_ECB 0x1081u
#define CKM_AES_CBC 0x1082u
#define CKM_AES_MAC 0x1083u
#define CKM_AES_MAC_GENERAL 0x1084u
#define CKM_AES_CBC_PAD 0x1085u

// Results (PKCS #11 return values).
#define CKR_OK 0x00u
#define CKR_ARGUMENTS_BAD 0x07u
#define CKR_DATA_INVALID 0x20u
#define CKR_DATA_LEN_RANGE 0x21u
#define CKR_ENCRYPTED_DATA_INVALID 0x40u
#define CKR_ENCRYPTED_DATA_LEN_RANGE 0x41u
#define CKR_KEY_SIZE_RANGE 0x62u
#define CKR_MECHANISM_INVALID 0x70u
#define CKR_OPERATION_ACTIVE 0x90u
#define CKR_OPERATION_NOT_INITIALIZED 0x91u
#define CKR_BUFFER_TOO_SMALL 0x150u

#define SK_MAX_BLOCK_SIZE 16

// One cipher operation. Zero-fill it before Init; a successful Final
// zero-fills it again. After Init the caller writes the IV (8 bytes for the
// DES family, 16 for AES) into chain before the first Update.
typedef struct {
    uint64_t mechanism;                       // mechanism given to Init
    uint32_t schedule[96];                    // DES: 3 x 32 sub-key words; AES: round keys;
                                              // RC4: 256-byte state, then i and j
    uint64_t scheduleSize;                    // DES: key length x 4; AES: key length + 28; RC4: 65
    unsigned char buffer[SK_MAX_BLOCK_SIZE];  // input held back until a block is whole
    uint64_t blockSize;                       // 1 (RC4), 8 (DES), 16 (AES); 0: not initialised
    uint64_t Buse;                            // bytes currently in buffer
    uint64_t holdBack;                        // 1 for a padded decryption (last block kept for Final)
    unsigned char chain[SK_MAX_BLOCK_SIZE];   // IV, then last ciphertext block or running MAC
    uint64_t macLength;                       // MAC only: half the block size
} SK_CONTEXT;

// Output lengths are in/out: the room on entry, the bytes written (or needed)
// on return. A null output is a size query and leaves the context unchanged.

// Prepares ctx for encryption with mechanism and key. CKR_OK, or
// CKR_MECHANISM_INVALID (mechanism cleared; MAC numbers included),
// CKR_KEY_SIZE_RANGE (RC4: empty key; DES: not 8/16/24 bytes; AES: not
// 16/24/32 bytes), CKR_ARGUMENTS_BAD for a null context or key.
uint64_t SK_EncryptInit(SK_CONTEXT* ctx, uint64_t mechanism, const unsigned char* key, uint64_t keyLength);
// As SK_EncryptInit, with the decryption key schedule; padded mechanisms
// keep the last whole block back for SK_DecryptFinal.
uint64_t SK_DecryptInit(SK_CONTEXT* ctx, uint64_t mechanism, const unsigned char* key, uint64_t keyLength);

// Encrypts every whole block of buffered + new input; a partial block waits.
// CKR_ARGUMENTS_BAD (null ctx or outputLength), CKR_DATA_INVALID (null input,
// length > 0), CKR_OPERATION_NOT_INITIALIZED, CKR_BUFFER_TOO_SMALL (nothing
// consumed; *outputLength gets the size needed).
uint64_t SK_EncryptUpdate(SK_CONTEXT* ctx, const unsigned char* input, uint64_t inputLength,
                          unsigned char* output, uint64_t* outputLength);
// As SK_EncryptUpdate, decrypting; padded mechanisms always keep the last
// whole block in the buffer.
uint64_t SK_DecryptUpdate(SK_CONTEXT* ctx, const unsigned char* input, uint64_t inputLength,
                          unsigned char* output, uint64_t* outputLength);

// Ends an encryption: padded mechanisms write the PKCS #7 padded last block
// (one block of room needed), others require an empty buffer
// (CKR_DATA_LEN_RANGE). Zero-fills ctx on success.
uint64_t SK_EncryptFinal(SK_CONTEXT* ctx, unsigned char* output, uint64_t* outputLength);
// Ends a decryption: padded mechanisms decrypt the held-back block and strip
// its padding (CKR_ENCRYPTED_DATA_LEN_RANGE when it is not one whole block,
// CKR_ENCRYPTED_DATA_INVALID for bad padding). Zero-fills ctx on success;
// a refused Final leaves it unchanged.
uint64_t SK_DecryptFinal(SK_CONTEXT* ctx, unsigned char* output, uint64_t* outputLength);

// One block in the context's mode (ECB, CBC; the MAC step writes nothing).
// CKR_ARGUMENTS_BAD for null pointers, CKR_OPERATION_NOT_INITIALIZED for an
// uninitialised context, CKR_MECHANISM_INVALID for RC4.
uint64_t SK_EncryptBlock(SK_CONTEXT* ctx, const unsigned char* input, unsigned char* output);
uint64_t SK_DecryptBlock(SK_CONTEXT* ctx, const unsigned char* input, unsigned char* output);
// Copies length bytes to output and applies the RC4 key stream.
// CKR_ARGUMENTS_BAD for null pointers (with length > 0),
// CKR_MECHANISM_INVALID for a context that is not RC4.
uint64_t SK_EncryptStream(SK_CONTEXT* ctx, const unsigned char* input, uint64_t length,
                          unsigned char* output);

// CBC-MAC over a DES or AES key: the MAC is the first half block of the last
// chaining value; the caller may write an IV into chain after SignInit.
// SignInit: CKR_OPERATION_ACTIVE for a context in use, CKR_MECHANISM_INVALID
// for anything but the MAC numbers, key sizes as for SK_EncryptInit.
uint64_t SK_SignInit(SK_CONTEXT* ctx, uint64_t mechanism, const unsigned char* key, uint64_t keyLength);
// Runs every whole block but the last, which stays for SK_SignFinal.
uint64_t SK_SignUpdate(SK_CONTEXT* ctx, const unsigned char* input, uint64_t length);
// Zero-pads the last block, writes macLength bytes (size query with a null
// output; CKR_BUFFER_TOO_SMALL for less room) and zero-fills ctx.
uint64_t SK_SignFinal(SK_CONTEXT* ctx, unsigned char* output, uint64_t* outputLength);

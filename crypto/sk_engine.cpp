// Encryption and decryption front end of the cipher engine: Init, the
// buffering Updates, the padding Finals and the single block / stream calls.
#include <cstdio>
#include <cstring>

#include "sk_core.h"

namespace {

uint64_t initialise(SK_CONTEXT* ctx, uint64_t mechanism, const unsigned char* key, uint64_t keyLength,
                    bool decrypt) {
    if (ctx == nullptr) return CKR_ARGUMENTS_BAD;
    ctx->mechanism = mechanism;
    const SkMode mode = skModeOf(mechanism);
    if (mode == SK_MODE_NONE || mode == SK_MODE_MAC) {
        ctx->mechanism = 0;
        return CKR_MECHANISM_INVALID;
    }
    uint64_t rv = skLoadKey(ctx, key, keyLength, decrypt);
    if (rv == CKR_OK && decrypt && mode == SK_MODE_CBC_PAD) ctx->holdBack = 1;
    return rv;
}

// A context set up for the MAC belongs to SK_SignUpdate / SK_SignFinal.
bool cipherReady(const SK_CONTEXT* ctx) {
    const SkMode mode = skModeOf(ctx->mechanism);
    return ctx->blockSize != 0 && mode != SK_MODE_NONE && mode != SK_MODE_MAC;
}

uint64_t update(SK_CONTEXT* ctx, const unsigned char* input, uint64_t length, unsigned char* output,
                uint64_t* outputLength, bool decrypt) {
    if (ctx == nullptr || outputLength == nullptr) return CKR_ARGUMENTS_BAD;
    if (length == 0) {
        *outputLength = 0;
        return CKR_OK;
    }
    if (input == nullptr) return CKR_DATA_INVALID;
    if (!cipherReady(ctx)) return CKR_OPERATION_NOT_INITIALIZED;

    const uint64_t b = ctx->blockSize;
    const uint64_t hold = decrypt ? ctx->holdBack : 0;
    const uint64_t available = ctx->Buse + length;
    const uint64_t produced = available > hold ? b * ((available - hold) / b) : 0;
    if (output == nullptr || *outputLength < produced) {
        *outputLength = produced;
        return output == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    *outputLength = produced;
    if (skModeOf(ctx->mechanism) == SK_MODE_STREAM) return SK_EncryptStream(ctx, input, length, output);
    skRunBlocks(ctx, input, length, output, hold, decrypt ? skDecryptStep : skEncryptStep);
    return CKR_OK;
}

// Shared start of both Finals: argument checks and the unpadded modes.
// Returns true when the Final is decided (result in *rv). Unpadded modes
// write nothing; a null output still only asks for that size, so the
// operation stays open until a Final with an output.
bool finalCommon(SK_CONTEXT* ctx, const unsigned char* output, uint64_t* outputLength, uint64_t* rv) {
    if (ctx == nullptr || outputLength == nullptr) {
        *rv = CKR_ARGUMENTS_BAD;
        return true;
    }
    if (!cipherReady(ctx)) {
        *rv = CKR_OPERATION_NOT_INITIALIZED;
        return true;
    }
    if (skModeOf(ctx->mechanism) == SK_MODE_CBC_PAD) return false;
    if (ctx->Buse != 0) {
        *rv = CKR_DATA_LEN_RANGE;
        return true;
    }
    *outputLength = 0;
    if (output != nullptr) skWipe(ctx, sizeof *ctx);
    *rv = CKR_OK;
    return true;
}

// The last block of a padded mechanism needs one block of room.
bool lacksRoom(const SK_CONTEXT* ctx, const unsigned char* output, uint64_t* outputLength, uint64_t* rv) {
    if (output != nullptr && *outputLength >= ctx->blockSize) return false;
    *outputLength = ctx->blockSize;
    *rv = output == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    return true;
}

uint64_t checkedBlock(SK_CONTEXT* ctx, const unsigned char* input, unsigned char* output,
                      void (*step)(SK_CONTEXT*, const unsigned char*, unsigned char*)) {
    if (ctx == nullptr || input == nullptr || output == nullptr) return CKR_ARGUMENTS_BAD;
    if (ctx->blockSize == 0) return CKR_OPERATION_NOT_INITIALIZED;
    const SkMode mode = skModeOf(ctx->mechanism);
    if (mode == SK_MODE_NONE || mode == SK_MODE_STREAM) return CKR_MECHANISM_INVALID;
    step(ctx, input, output);
    return CKR_OK;
}

}  // namespace

uint64_t SK_EncryptInit(SK_CONTEXT* ctx, uint64_t mechanism, const unsigned char* key, uint64_t keyLength) {
    return initialise(ctx, mechanism, key, keyLength, false);
}

uint64_t SK_DecryptInit(SK_CONTEXT* ctx, uint64_t mechanism, const unsigned char* key, uint64_t keyLength) {
    return initialise(ctx, mechanism, key, keyLength, true);
}

uint64_t SK_EncryptUpdate(SK_CONTEXT* ctx, const unsigned char* input, uint64_t inputLength,
                          unsigned char* output, uint64_t* outputLength) {
    return update(ctx, input, inputLength, output, outputLength, false);
}

uint64_t SK_DecryptUpdate(SK_CONTEXT* ctx, const unsigned char* input, uint64_t inputLength,
                          unsigned char* output, uint64_t* outputLength) {
    return update(ctx, input, inputLength, output, outputLength, true);
}

uint64_t SK_EncryptFinal(SK_CONTEXT* ctx, unsigned char* output, uint64_t* outputLength) {
    uint64_t rv = CKR_OK;
    if (finalCommon(ctx, output, outputLength, &rv) || lacksRoom(ctx, output, outputLength, &rv)) return rv;
    const uint64_t b = ctx->blockSize;
    const unsigned char pad = static_cast<unsigned char>(b - ctx->Buse);
    std::memset(ctx->buffer + ctx->Buse, pad, pad);
    skEncryptStep(ctx, ctx->buffer, output);
    *outputLength = b;
    skWipe(ctx, sizeof *ctx);
    return CKR_OK;
}

uint64_t SK_DecryptFinal(SK_CONTEXT* ctx, unsigned char* output, uint64_t* outputLength) {
    uint64_t rv = CKR_OK;
    if (finalCommon(ctx, output, outputLength, &rv) || lacksRoom(ctx, output, outputLength, &rv)) return rv;
    const uint64_t b = ctx->blockSize;
    if (ctx->Buse != b) {
        // Plain printf: the engine builds on nothing, the console included.
        std::printf("p->Buse: %d\n", static_cast<int>(ctx->Buse));
        std::printf("bufsize: %d\n", static_cast<int>(b));
        return CKR_ENCRYPTED_DATA_LEN_RANGE;
    }
    // Decrypt aside so that only the plaintext, never the padding or a
    // rejected block, reaches the caller's buffer; a rejected block also
    // leaves the chaining block as it was, so the context is unchanged.
    unsigned char chain[SK_MAX_BLOCK_SIZE];
    std::memcpy(chain, ctx->chain, sizeof chain);
    unsigned char block[SK_MAX_BLOCK_SIZE];
    skDecryptStep(ctx, ctx->buffer, block);
    const uint64_t pad = block[b - 1];
    // A pad byte of 0 is accepted (it strips nothing): the engine's rules say so.
    bool valid = pad <= b;
    if (valid) {
        *outputLength = b - pad;
        for (uint64_t i = b - pad; i < b; ++i) valid = valid && block[i] == pad;
    }
    if (valid) std::memcpy(output, block, b - pad);
    skWipe(block, sizeof block);
    if (!valid) {
        std::memcpy(ctx->chain, chain, sizeof chain);
        return CKR_ENCRYPTED_DATA_INVALID;
    }
    skWipe(ctx, sizeof *ctx);
    return CKR_OK;
}

uint64_t SK_EncryptBlock(SK_CONTEXT* ctx, const unsigned char* input, unsigned char* output) {
    return checkedBlock(ctx, input, output, skEncryptStep);
}

uint64_t SK_DecryptBlock(SK_CONTEXT* ctx, const unsigned char* input, unsigned char* output) {
    if (ctx != nullptr && skModeOf(ctx->mechanism) == SK_MODE_MAC) return CKR_MECHANISM_INVALID;
    return checkedBlock(ctx, input, output, skDecryptStep);
}

uint64_t SK_EncryptStream(SK_CONTEXT* ctx, const unsigned char* input, uint64_t length,
                          unsigned char* output) {
    if (ctx == nullptr) return CKR_ARGUMENTS_BAD;
    if (ctx->blockSize == 0) return CKR_OPERATION_NOT_INITIALIZED;
    if (skModeOf(ctx->mechanism) != SK_MODE_STREAM) return CKR_MECHANISM_INVALID;
    if (length == 0) return CKR_OK;
    if (input == nullptr || output == nullptr) return CKR_ARGUMENTS_BAD;
    std::memmove(output, input, length);
    skRc4Apply(reinterpret_cast<unsigned char*>(ctx->schedule), output, length);
    return CKR_OK;
}

// CBC-MAC front end of the cipher engine: the MAC is the first half block of
// the last chaining value over the zero-padded message.
#include <cstring>

#include "sk_core.h"

namespace {

bool macReady(const SK_CONTEXT* ctx) {
    return ctx->blockSize != 0 && skModeOf(ctx->mechanism) == SK_MODE_MAC;
}

}  // namespace

uint64_t SK_SignInit(SK_CONTEXT* ctx, uint64_t mechanism, const unsigned char* key, uint64_t keyLength) {
    if (ctx == nullptr) return CKR_ARGUMENTS_BAD;
    if (ctx->blockSize != 0) return CKR_OPERATION_ACTIVE;
    ctx->mechanism = mechanism;
    if (skModeOf(mechanism) != SK_MODE_MAC) {
        ctx->mechanism = 0;
        return CKR_MECHANISM_INVALID;
    }
    uint64_t rv = skLoadKey(ctx, key, keyLength, false);
    if (rv == CKR_OK) ctx->macLength = ctx->blockSize / 2;
    return rv;
}

uint64_t SK_SignUpdate(SK_CONTEXT* ctx, const unsigned char* input, uint64_t length) {
    if (ctx == nullptr) return CKR_ARGUMENTS_BAD;
    if (length == 0) return CKR_OK;
    if (input == nullptr) return CKR_DATA_INVALID;
    if (!macReady(ctx)) return CKR_OPERATION_NOT_INITIALIZED;
    // The last block is kept back: SK_SignFinal pads and runs it.
    skRunBlocks(ctx, input, length, nullptr, 1, skEncryptStep);
    return CKR_OK;
}

uint64_t SK_SignFinal(SK_CONTEXT* ctx, unsigned char* output, uint64_t* outputLength) {
    if (ctx == nullptr || outputLength == nullptr) return CKR_ARGUMENTS_BAD;
    if (!macReady(ctx)) return CKR_OPERATION_NOT_INITIALIZED;
    if (output == nullptr || *outputLength < ctx->macLength) {
        *outputLength = ctx->macLength;
        return output == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    std::memset(ctx->buffer + ctx->Buse, 0, ctx->blockSize - ctx->Buse);
    skEncryptStep(ctx, ctx->buffer, nullptr);
    std::memcpy(output, ctx->chain, ctx->macLength);
    *outputLength = ctx->macLength;
    skWipe(ctx, sizeof *ctx);
    return CKR_OK;
}

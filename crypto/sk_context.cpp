// Mechanism table, key loading and block steps of the cipher engine.
#include <cstring>

#include "sk_aes_ni.h"
#include "sk_core.h"

namespace {

struct Mechanism {
    uint64_t number;
    SkFamily family;
    SkMode mode;
};

constexpr Mechanism kMechanisms[] = {
    {CKM_RC4, SK_FAMILY_RC4, SK_MODE_STREAM},           {CKM_DES_ECB, SK_FAMILY_DES, SK_MODE_ECB},
    {CKM_DES_CBC, SK_FAMILY_DES, SK_MODE_CBC},          {CKM_DES_MAC, SK_FAMILY_DES, SK_MODE_MAC},
    {CKM_DES_MAC_GENERAL, SK_FAMILY_DES, SK_MODE_MAC},  {CKM_DES_CBC_PAD, SK_FAMILY_DES, SK_MODE_CBC_PAD},
    {CKM_DES3_ECB, SK_FAMILY_DES, SK_MODE_ECB},         {CKM_DES3_CBC, SK_FAMILY_DES, SK_MODE_CBC},
    {CKM_DES3_MAC, SK_FAMILY_DES, SK_MODE_MAC},         {CKM_DES3_MAC_GENERAL, SK_FAMILY_DES, SK_MODE_MAC},
    {CKM_DES3_CBC_PAD, SK_FAMILY_DES, SK_MODE_CBC_PAD}, {CKM_AES_ECB, SK_FAMILY_AES, SK_MODE_ECB},
    {CKM_AES_CBC, SK_FAMILY_AES, SK_MODE_CBC},          {CKM_AES_MAC, SK_FAMILY_AES, SK_MODE_MAC},
    {CKM_AES_MAC_GENERAL, SK_FAMILY_AES, SK_MODE_MAC},  {CKM_AES_CBC_PAD, SK_FAMILY_AES, SK_MODE_CBC_PAD},
};

const Mechanism* find(uint64_t number) {
    for (const Mechanism& m : kMechanisms)
        if (m.number == number) return &m;
    return nullptr;
}

uint32_t* desKey(SK_CONTEXT* ctx, int index) { return ctx->schedule + 32 * index; }

// Triple DES runs encrypt-decrypt-encrypt; the schedules already hold the
// right direction for each key, so only the order of the passes differs.
void desPasses(SK_CONTEXT* ctx, const unsigned char* in, unsigned char* out, bool forward) {
    if (ctx->scheduleSize == 32) {
        skDesRounds(desKey(ctx, 0), in, out);
        return;
    }
    const int last = ctx->scheduleSize == 96 ? 2 : 0;
    const int order[3] = {forward ? 0 : last, 1, forward ? last : 0};
    unsigned char block[8];
    std::memcpy(block, in, 8);
    for (int key : order) skDesRounds(desKey(ctx, key), block, block);
    std::memcpy(out, block, 8);
    skWipe(block, sizeof block);
}

void cipherForward(SK_CONTEXT* ctx, const unsigned char* in, unsigned char* out) {
    if (ctx->blockSize == 16)
        skAesEncrypt(ctx->schedule, ctx->scheduleSize, in, out);
    else
        desPasses(ctx, in, out, true);
}

void cipherInverse(SK_CONTEXT* ctx, const unsigned char* in, unsigned char* out) {
    if (ctx->blockSize == 16)
        skAesDecrypt(ctx->schedule, ctx->scheduleSize, in, out);
    else
        desPasses(ctx, in, out, false);
}

void loadDes(SK_CONTEXT* ctx, const unsigned char* key, uint64_t keyLength, bool decrypt) {
    const int keys = static_cast<int>(keyLength / 8);
    for (int k = 0; k < keys; ++k) {
        // The middle key runs in the opposite direction (EDE).
        bool inverse = (k == 1) != decrypt;
        skDesSchedule(desKey(ctx, k), key + 8 * k, inverse);
    }
    ctx->blockSize = 8;
    ctx->scheduleSize = keyLength * 4;
}

}  // namespace

SkFamily skFamilyOf(uint64_t mechanism) {
    const Mechanism* m = find(mechanism);
    return m ? m->family : SK_FAMILY_NONE;
}

SkMode skModeOf(uint64_t mechanism) {
    const Mechanism* m = find(mechanism);
    return m ? m->mode : SK_MODE_NONE;
}

uint64_t skLoadKey(SK_CONTEXT* ctx, const unsigned char* key, uint64_t keyLength, bool decrypt) {
    const SkFamily family = skFamilyOf(ctx->mechanism);
    const bool sizeOk = (family == SK_FAMILY_RC4 && keyLength > 0) ||
                        (family == SK_FAMILY_DES && (keyLength == 8 || keyLength == 16 || keyLength == 24)) ||
                        (family == SK_FAMILY_AES && (keyLength == 16 || keyLength == 24 || keyLength == 32));
    if (!sizeOk) return CKR_KEY_SIZE_RANGE;
    if (key == nullptr) return CKR_ARGUMENTS_BAD;
    switch (family) {
    case SK_FAMILY_RC4:
        skRc4Setup(reinterpret_cast<unsigned char*>(ctx->schedule), key, keyLength);
        ctx->blockSize = 1;
        ctx->scheduleSize = 65;
        break;
    case SK_FAMILY_DES:
        loadDes(ctx, key, keyLength, decrypt);
        break;
    default:
        if (decrypt)
            skAesExpandDecrypt(ctx->schedule, key, keyLength);
        else
            skAesExpandEncrypt(ctx->schedule, key, keyLength);
        ctx->blockSize = 16;
        ctx->scheduleSize = keyLength + 28;
        break;
    }
    ctx->Buse = 0;
    ctx->holdBack = 0;
    ctx->macLength = 0;
    return CKR_OK;
}

void skEncryptStep(SK_CONTEXT* ctx, const unsigned char* in, unsigned char* out) {
    const size_t b = ctx->blockSize;
    const SkMode mode = skModeOf(ctx->mechanism);
    if (mode == SK_MODE_ECB) {
        cipherForward(ctx, in, out);
        return;
    }
    unsigned char mixed[SK_MAX_BLOCK_SIZE];
    for (size_t i = 0; i < b; ++i) mixed[i] = ctx->chain[i] ^ in[i];
    cipherForward(ctx, mixed, ctx->chain);
    skWipe(mixed, sizeof mixed);
    if (mode != SK_MODE_MAC) std::memcpy(out, ctx->chain, b);
}

void skDecryptStep(SK_CONTEXT* ctx, const unsigned char* in, unsigned char* out) {
    const size_t b = ctx->blockSize;
    if (skModeOf(ctx->mechanism) == SK_MODE_ECB) {
        cipherInverse(ctx, in, out);
        return;
    }
    // in and out may be the same block: keep the ciphertext for the chain.
    unsigned char saved[SK_MAX_BLOCK_SIZE];
    unsigned char plain[SK_MAX_BLOCK_SIZE];
    std::memcpy(saved, in, b);
    cipherInverse(ctx, saved, plain);
    for (size_t i = 0; i < b; ++i) out[i] = plain[i] ^ ctx->chain[i];
    std::memcpy(ctx->chain, saved, b);
    skWipe(plain, sizeof plain);
}

void skRunBlocks(SK_CONTEXT* ctx, const unsigned char* in, uint64_t length, unsigned char* out,
                 uint64_t holdBack, void (*step)(SK_CONTEXT*, const unsigned char*, unsigned char*)) {
    const uint64_t b = ctx->blockSize;
    while (ctx->Buse + length >= b + holdBack) {
        // Whole AES blocks straight from the input go through the AES
        // instructions in one pass where the CPU has them.
        const bool decrypt = step == skDecryptStep;
        const uint64_t whole = (length - holdBack) / b;
        const uint64_t run = ctx->Buse == 0 ? skAesRunBlocks(ctx, in, whole, out, decrypt) : 0;
        if (run > 0) {
            in += run * b;
            out += run * b;
            length -= run * b;
            continue;
        }
        const unsigned char* block = in;
        if (ctx->Buse > 0) {
            const uint64_t take = b - ctx->Buse;
            std::memcpy(ctx->buffer + ctx->Buse, in, take);
            block = ctx->buffer;
            in += take;
            length -= take;
            ctx->Buse = 0;
        } else {
            in += b;
            length -= b;
        }
        step(ctx, block, out);
        if (out != nullptr) out += b;
    }
    if (length > 0) std::memcpy(ctx->buffer + ctx->Buse, in, length);
    ctx->Buse += length;
}

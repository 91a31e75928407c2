// Runs one whole engine operation (Init, IV, Updates, Final) the way a
// caller does, with the input cut into the given pieces.
#pragma once

#include <cstring>
#include <vector>

#include "sk_engine.h"
#include "crypto_test_support.h"

namespace crypto_test {

struct Outcome {
    uint64_t rv = CKR_OK;
    Bytes output;
};

inline size_t ivLength(uint64_t mechanism) {
    if (mechanism == CKM_RC4) return 0;
    return mechanism >= CKM_AES_ECB ? 16 : 8;
}

// pieces: lengths of the Update calls (cut at the end of the input); what is
// left after them goes into a last Update. Output room is always exactly what the engine reports.
inline Outcome runEngine(bool decrypt, uint64_t mechanism, const Bytes& key, const Bytes& iv,
                         const Bytes& input, const std::vector<size_t>& pieces = {}) {
    auto init = decrypt ? SK_DecryptInit : SK_EncryptInit;
    auto update = decrypt ? SK_DecryptUpdate : SK_EncryptUpdate;
    auto final = decrypt ? SK_DecryptFinal : SK_EncryptFinal;
    Outcome out;
    SK_CONTEXT ctx;
    std::memset(&ctx, 0, sizeof ctx);
    out.rv = init(&ctx, mechanism, key.data(), key.size());
    if (out.rv != CKR_OK) return out;
    if (!iv.empty()) std::memcpy(ctx.chain, iv.data(), iv.size());

    std::vector<size_t> calls;
    size_t left = input.size();
    for (size_t piece : pieces) {
        calls.push_back(piece < left ? piece : left);
        left -= calls.back();
    }
    calls.push_back(left);
    size_t offset = 0;
    for (size_t piece : calls) {
        uint64_t room = 0;
        out.rv = update(&ctx, input.data() + offset, piece, nullptr, &room);
        if (out.rv != CKR_OK) return out;
        Bytes chunk(room + 1);
        out.rv = update(&ctx, input.data() + offset, piece, chunk.data(), &room);
        if (out.rv != CKR_OK) return out;
        out.output.insert(out.output.end(), chunk.begin(), chunk.begin() + room);
        offset += piece;
    }
    uint64_t room = 0;
    out.rv = final(&ctx, nullptr, &room);
    if (out.rv != CKR_OK) return out;
    Bytes last(room + 1);
    out.rv = final(&ctx, last.data(), &room);
    if (out.rv == CKR_OK) out.output.insert(out.output.end(), last.begin(), last.begin() + room);
    return out;
}

}  // namespace crypto_test

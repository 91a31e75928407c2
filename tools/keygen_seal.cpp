// Seals the private key text for the service: the envelope's ciphertext
// under an AES key whose hex text is planted in a white-box table, and the
// source file that builds the set into the service.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto.h"
#include "keygen.h"
#include "buffers.h"
#include "encoding.h"
#include "random.h"
#include "whitebox.h"

namespace {

const int kTableSize = QZWB_KEY_TABLE_SIZE;
const int kKeyBytes = 32;

// The generated source defines the table as "short DataTable[N][N]" and the
// service reads it as rows of QZWB_KEY_TABLE_SIZE cells.
static_assert(sizeof(KeygenSealed::DataTable) == sizeof(short) * kTableSize * kTableSize,
              "the sealed table is the key table of the white-box library");

// The key's 64 hex digits and their terminator, planted under seed.
bool plantKey(const char* hex, uint32_t seed, short table[kTableSize][kTableSize]) {
    std::vector<signed char> plain(hex, hex + strlen(hex) + 1);
    const int length = static_cast<int>(plain.size());
    const bool planted = QZWhiteBoxPlant(plain.data(), length, kTableSize, seed, &table[0][0]) == length;
    wipeMemory(plain.data(), plain.size());
    return planted;
}

bool tableResolves(short table[kTableSize][kTableSize], uint32_t seed, const char* hex) {
    short* rows[kTableSize];
    for (int y = 0; y < kTableSize; ++y) rows[y] = table[y];
    char* result = getQZWhiteboxResult(rows, kTableSize, seed);
    if (result == nullptr) return false;
    bool same = strcmp(result, hex) == 0;
    QZWhiteBoxResultRelease(&result, free);
    return same;
}

bool envelopeOpens(const KeygenSealed& sealed, const unsigned char aesKey[32], const std::string& keyPem) {
    int produced = 0;
    char* text = AES256_Decrypt_CBC(sealed.EC.data(), sealed.EC.size(), aesKey, sealed.iv, produced);
    if (text == nullptr) return false;
    bool same = keyPem == text;
    wipeFreeText(text);
    return same;
}

bool encrypt(const std::string& keyPem, const unsigned char aesKey[32], KeygenSealed& out) {
    uint64_t length = 0;
    unsigned char* cipher = AES256_Encrypt_CBC(keyPem.c_str(), aesKey, out.iv, &length);
    if (cipher == nullptr) return false;
    out.EC.assign(cipher, cipher + length);
    free(cipher);
    return true;
}

void appendBytes(std::string& source, const char* name, const unsigned char* bytes, size_t n) {
    source += "const unsigned char " + std::string(name) + "[" + std::to_string(n) + "] = {";
    for (size_t i = 0; i < n; ++i) {
        char cell[16];
        snprintf(cell, sizeof cell, "%s0x%02x", i % 12 == 0 ? "\n    " : " ", bytes[i]);
        source += cell;
        if (i + 1 < n) source += ",";
    }
    source += "\n};\n";
}

}  // namespace

bool keygen_seal(const std::string& keyPem, const unsigned char aesKey[32], const unsigned char iv[16],
                 uint32_t seed, KeygenSealed& out, std::string& error) {
    memcpy(out.iv, iv, sizeof out.iv);
    out.RandomSeed = seed;
    char* hex = HexEncode(aesKey, kKeyBytes);
    if (hex == nullptr) {
        error = "no memory for the key's hex text";
        return false;
    }
    bool ok = false;
    if (!plantKey(hex, seed, out.DataTable))
        error = "the key's hex text could not be planted";
    else if (!tableResolves(out.DataTable, seed, hex))
        error = "the table does not give the key's hex text back";
    else if (!encrypt(keyPem, aesKey, out))
        error = "the private key could not be encrypted";
    else if (!envelopeOpens(out, aesKey, keyPem))
        error = "the encrypted private key does not decrypt";
    else
        ok = true;
    wipeFreeText(hex);
    return ok;
}

bool keygen_sealFresh(const std::string& keyPem, KeygenSealed& out, std::string& error) {
    unsigned char aesKey[kKeyBytes];
    unsigned char iv[16];
    uint32_t seed = 0;
    if (!getSecureRandom(aesKey, sizeof aesKey) || !getSecureRandom(iv, sizeof iv) ||
        !getSecureRandom(&seed, sizeof seed)) {
        error = "no random device";
        return false;
    }
    bool ok = keygen_seal(keyPem, aesKey, iv, seed, out, error);
    wipeMemory(aesKey, sizeof aesKey);
    return ok;
}

std::string keygen_source(const KeygenSealed& sealed) {
    short cells[kTableSize][kTableSize];
    short* rows[kTableSize];
    for (int y = 0; y < kTableSize; ++y) {
        memcpy(cells[y], sealed.DataTable[y], sizeof cells[y]);
        rows[y] = cells[y];
    }
    QZWhiteBoxTable table(rows, kTableSize);
    char* tableText = table.toString();
    if (tableText == nullptr) return "";

    std::string source =
        "// The TLS key material of this build folder, made by korvidane-keygen.\n"
        "// Generated at build time; never commit it.\n"
        "#include \"key_material.h\"\n\n"
        "namespace {\n";
    appendBytes(source, "EC", sealed.EC.data(), sealed.EC.size());
    appendBytes(source, "iv", sealed.iv, sizeof sealed.iv);
    source += tableText;
    source += "const uint32_t RandomSeed = " + std::to_string(sealed.RandomSeed) + "u;\n";
    source +=
        "}  // namespace\n\n"
        "const KorvidaneKeyMaterial KorvidaneBuiltInKeyMaterial = {EC, sizeof EC, iv, DataTable, "
        "RandomSeed};\n";
    free(tableText);
    return source;
}

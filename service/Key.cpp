// TLS credentials: the certificate file and the recovery of the private key.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <type_traits>

#include "crypto.h"
#include "key_material.h"
#include "service.h"
#include "service_test_hooks.h"
#include "buffers.h"
#include "console.h"
#include "encoding.h"
#include "whitebox.h"

const KorvidaneKeyMaterial* KorvidaneKeyMaterialInUse = &KorvidaneBuiltInKeyMaterial;
void (*KorvidaneKeyFree)(void*) = free;

namespace {

const char* const kSource = "Key";
const int kTableSize = QZWB_KEY_TABLE_SIZE;
// Frozen: the console prints these numbers, not this file's lines; they
// stay as they are when code moves (docs/contributing.md).
const int kLineNoKeyText = 38;
const int kLineNoKeyBytes = 40;
const int kLineNoPrivateKey = 52;
// AES-256 needs 32 key bytes, so 64 hex digits.
const size_t kKeyHexLength = 64;
// The envelope reports its prefix "KorvidaneAESCBC" and the terminator in
// the length it produced when it found and removed the prefix.
const int kEnvelopeOverhead = 16;

void reportFailure(int line) { reportAllocationFailure(kSource, line); }

void freeRows(short** rows) {
    if (rows == nullptr) return;
    for (int y = 0; y < kTableSize; ++y) free(rows[y]);
    free(rows);
}

// The generated source's table is read as rows of the key table's size.
static_assert(std::is_same<decltype(KorvidaneKeyMaterial::DataTable), const short (*)[kTableSize]>::value,
              "the built-in table is the key table of the white-box library");

short** copyTable(const short (*table)[kTableSize]) {
    short** rows = static_cast<short**>(calloc(kTableSize, sizeof(short*)));
    if (rows == nullptr) return nullptr;
    for (int y = 0; y < kTableSize; ++y) {
        rows[y] = static_cast<short*>(calloc(kTableSize, sizeof(short)));
        if (rows[y] == nullptr) {
            freeRows(rows);
            return nullptr;
        }
        memcpy(rows[y], table[y], sizeof(short) * kTableSize);
    }
    return rows;
}

// A wrong key, IV or ciphertext must not pass for the private key: a key
// text other than exactly 64 digits is not the planted key (a shorter one
// cannot key AES-256, a longer one read filler past a missing terminator),
// and a plaintext without the envelope's prefix (a wrong IV garbles only the
// first block, which holds the prefix) is refused too.
char* decryptPrivateKey(const KorvidaneKeyMaterial& material, const char* keyBytes, size_t hexLength) {
    if (hexLength != kKeyHexLength || material.EC == nullptr || material.iv == nullptr) return nullptr;
    int produced = 0;
    char* text = AES256_Decrypt_CBC(material.EC, material.ECLength,
                                    reinterpret_cast<const unsigned char*>(keyBytes), material.iv, produced);
    if (text == nullptr) return nullptr;
    if (produced == static_cast<int>(strlen(text)) + kEnvelopeOverhead) return text;
    wipeFreeText(text);
    return nullptr;
}

}  // namespace

// A path that opens but cannot be read (a folder, a failing disk) counts as
// unopenable: half a certificate must not pass for the whole one.
int KorvidaneReadFile(const char* path, std::string& out) {
    if (path == nullptr) return KORVIDANE_READ_UNOPENABLE;
    std::ifstream in(path);
    if (!in.is_open()) return KORVIDANE_READ_UNOPENABLE;
    std::string content;
    for (std::string piece; std::getline(in, piece, '\r');) content += piece;
    if (in.bad()) return KORVIDANE_READ_UNOPENABLE;
    out += content;
    return KORVIDANE_READ_OK;
}

std::optional<std::string> KorvidaneParseCert(const std::filesystem::path& path) {
    std::string text;
    if (KorvidaneReadFile(path.c_str(), text) == KORVIDANE_READ_UNOPENABLE) return std::nullopt;
    printfColorLine("KorvidaneParseCert cert: ", text.c_str());
    return text;
}

char* _A() {
    const KorvidaneKeyMaterial* material = KorvidaneKeyMaterialInUse;
    if (material == nullptr || material->DataTable == nullptr) return nullptr;
    short** rows = copyTable(material->DataTable);
    if (rows == nullptr) {
        printf("Memory allocation fail\n");
        return nullptr;
    }
    char* text = getQZWhiteboxResult(rows, kTableSize, static_cast<long>(material->RandomSeed));
    freeRows(rows);
    return text;
}

void _B(char** text) { QZWhiteBoxResultRelease(text, KorvidaneKeyFree); }

char* getKey() {
    char* hex = _A();
    char* keyBytes = nullptr;
    char* privateKey = nullptr;
    size_t hexLength = hex != nullptr ? strlen(hex) : 0;
    if (hex == nullptr)
        reportFailure(kLineNoKeyText);
    else if ((keyBytes = HexDecode(hex)) == nullptr)
        reportFailure(kLineNoKeyBytes);
    else if ((privateKey = decryptPrivateKey(*KorvidaneKeyMaterialInUse, keyBytes, hexLength)) == nullptr)
        reportFailure(kLineNoPrivateKey);
    if (keyBytes != nullptr) {
        wipeMemory(keyBytes, hexLength / 2);
        KorvidaneKeyFree(keyBytes);
    }
    _B(&hex);
    return privateKey;
}

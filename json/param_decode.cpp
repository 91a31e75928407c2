// Decoding of request parameters by their companion flags. Pages may send a
// parameter X encrypted under the shared secret, with backslashes written as
// markers, or Base64-encoded, and say so with flag members next to X.
#include <cstdlib>
#include <cstring>

#include "crypto.h"
#include "json_private.h"
#include "buffers.h"
#include "console.h"
#include "encoding.h"
#include "random.h"
#include "text.h"

namespace {

// The IV the web pages use when they encrypt parameters; it travels with
// the pages, so it is no secret.
constexpr unsigned char kParameterIV[16] = {0x41, 0xF0, 0x67, 0x31, 0xD6, 0xA9, 0x5C, 0x7A,
                                            0xB4, 0xD6, 0xF9, 0xAB, 0x58, 0xF6, 0x1B, 0x95};
constexpr const char* kSecretKey = "Korvidane_share_secret";
constexpr size_t kSecretLength = 32;

// Hex ciphertext -> plaintext under the first 32 bytes of the shared secret.
char* decryptValue(const KorvidaneJsonMap* map, const char* value) {
    showKorvidaneJsonMap(map);
    printfColorLine("find key: ", kSecretKey);
    char* secret = searchJsonKey(map, kSecretKey);
    if (secret == nullptr) {
        reportJsonMemoryFail(__LINE__);
        return nullptr;
    }
    const size_t cipherLength = std::strlen(value) / 2;
    unsigned char* cipher = reinterpret_cast<unsigned char*>(HexDecode(value));
    char* plain = nullptr;
    // A shorter secret has no 32 bytes to take the key from.
    if (cipher != nullptr && std::strlen(secret) >= kSecretLength) {
        int produced = 0;
        plain = AES256_Decrypt_CBC(cipher, cipherLength, reinterpret_cast<const unsigned char*>(secret),
                                   kParameterIV, produced);
    }
    if (plain == nullptr) reportJsonMemoryFail(__LINE__);
    // Key texts are overwritten with random bytes, not left as zeros.
    scrambleFree(secret, std::strlen(secret));
    wipeFree(cipher, cipherLength);
    return plain;
}

char* replaceStars(const KorvidaneJsonMap*, const char* value) { return replace(value, "*", "\\"); }

char* replaceSlashMarkers(const KorvidaneJsonMap*, const char* value) {
    return replace(value, "==KorvidaneSlash==", "\\");
}

char* decodeBase64(const KorvidaneJsonMap*, const char* value) { return Base64Decode(value); }

struct Companion {
    const char* suffix;
    char* (*decode)(const KorvidaneJsonMap* map, const char* value);
    bool reportsOwnFailure;
};

// Read in this order; the first flag that is set decides the decoding.
constexpr Companion kCompanions[] = {
    {"_KorvidaneEncryptFlag", decryptValue, true},
    {"_KorvidaneFlag", replaceStars, false},
    {"_KorvidaneSlashFlag", replaceSlashMarkers, false},
    {"_KorvidaneBase64Flag", decodeBase64, false},
};

// Room for a flag's name; a longer one is cut to fit, the last byte being
// the terminator.
constexpr size_t kNameRoom = 512;

// What every companion's name starts with behind the key.
constexpr const char* kCompanionStart = "_Korvidane";
constexpr size_t kCompanionStartLength = 10;

// Writes suffix behind the first length bytes of name, cut where the room
// ends; returns how much of it was written.
size_t writeSuffix(char (&name)[kNameRoom], size_t length, const char* suffix) {
    size_t suffixLength = strnlen(suffix, kNameRoom - 1 - length);
    std::memcpy(name + length, suffix, suffixLength);
    name[length + suffixLength] = '\0';
    return suffixLength;
}

// False when no member's key starts with the key and "_Korvidane", so that
// none of the companions can be set (their names are written whole that
// far); true when one may be.
bool mayHaveCompanions(const KorvidaneJsonMap* map, char (&name)[kNameRoom], size_t keyLength) {
    return writeSuffix(name, keyLength, kCompanionStart) < kCompanionStartLength ||
           hasJsonKeyStartingWith(map, name);
}

// The decoded text, or null when no flag is set or the decoding failed.
char* decodeByFlags(const KorvidaneJsonMap* map, const char* key, const char* value) {
    const size_t keyLength = strnlen(key, kNameRoom - 1);
    // Unless the room cuts it, a companion's name holds "_Korvidane" whole,
    // and most maps have no key holding it at all.
    if (keyLength + kCompanionStartLength < kNameRoom && !mayNameCompanions(map)) return nullptr;
    // The key is written once; each companion's suffix goes behind it.
    char name[kNameRoom];
    std::memcpy(name, key, keyLength);
    if (!mayHaveCompanions(map, name, keyLength)) return nullptr;
    for (const Companion& companion : kCompanions) {
        writeSuffix(name, keyLength, companion.suffix);
        if (!isJsonFlagSet(map, name)) continue;
        char* decoded = companion.decode(map, value);
        if (decoded == nullptr && !companion.reportsOwnFailure) reportJsonMemoryFail(__LINE__);
        return decoded;
    }
    return nullptr;
}

// Escaped quotes left by the page's own encoding become plain quotes.
char* unescapeQuotes(char* decoded) {
    if (std::strstr(decoded, "\\\"") == nullptr) return decoded;
    char* plain = replace(decoded, "\\\"", "\"");
    if (plain == nullptr) reportJsonMemoryFail(__LINE__);
    wipeFreeText(decoded);
    return plain;
}

}  // namespace

char* decodeJsonParameter(const KorvidaneJsonMap* map, const char* key, const char* value) {
    char* decoded = decodeByFlags(map, key, value);
    return decoded != nullptr ? unescapeQuotes(decoded) : nullptr;
}

char* fixParameter(const KorvidaneJsonMap* map, const char* key, const char* value) {
    char* decoded = nullptr;
    if (map == nullptr) {
        reportJsonNullParameter("inputKorvidaneJson", __LINE__);
    } else if (key == nullptr) {
        reportJsonNullParameter("inputKey", __LINE__);
    } else if (value == nullptr) {
        reportJsonNullParameter("inputValue", __LINE__);
    } else {
        decoded = decodeJsonParameter(map, key, value);
    }
    return decoded != nullptr ? decoded : newMem(value);
}

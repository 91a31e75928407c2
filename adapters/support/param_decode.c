/*
 * Members decoded by their companion flags, step for step as the service's
 * getters decode its parameters, so that a page can send an adapter's member
 * (a PIN, say) in the same forms as any other parameter. AES comes from
 * mbed TLS: adapters link no module of the service's cipher stack.
 */
#include <mbedtls/cipher.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "adapter_support.h"

#define SECRET_MEMBER "Korvidane_share_secret"
#define SECRET_KEY_BYTES 32
#define AES_BLOCK 16
#define ENVELOPE_PREFIX "KorvidaneAESCBC"
/* The companions' names are formed in a buffer of this size, so a longer
 * member name finds no companion, as in the service. */
#define COMPANION_NAME_ROOM 512

/* The IV the pages encrypt parameters with; it travels with the pages, so
 * it is no secret, and it must equal the service's. */
static const unsigned char kParameterIV[AES_BLOCK] = {0x41, 0xF0, 0x67, 0x31, 0xD6, 0xA9, 0x5C, 0x7A,
                                                      0xB4, 0xD6, 0xF9, 0xAB, 0x58, 0xF6, 0x1B, 0x95};

/* Where members come from: a new copy of key's value, or NULL. */
typedef char* (*MemberLookup)(const void* source, const char* key);

static void wipeFree(void* bytes, size_t length) {
    if (bytes == NULL) return;
    mbedtls_platform_zeroize(bytes, length);
    free(bytes);
}

void KorvidaneAdapter_freeText(char* text) {
    if (text != NULL) wipeFree(text, strlen(text));
}

static char* copyText(const char* text) {
    size_t length = strlen(text);
    char* copy = malloc(length + 1);
    if (copy != NULL) memcpy(copy, text, length + 1);
    return copy;
}

/* The text with every pattern replaced by replacement, or NULL. */
static char* replaceAll(const char* text, const char* pattern, const char* replacement) {
    size_t patternLength = strlen(pattern), replacementLength = strlen(replacement);
    size_t count = 0;
    for (const char* hit = strstr(text, pattern); hit != NULL; hit = strstr(hit + patternLength, pattern))
        ++count;
    /* Replacements are never longer than their patterns here. */
    char* result = malloc(strlen(text) + 1);
    if (result == NULL || replacementLength > patternLength) {
        free(result);
        return NULL;
    }
    char* out = result;
    const char* rest = text;
    for (const char* hit = strstr(rest, pattern); hit != NULL; hit = strstr(rest, pattern)) {
        memcpy(out, rest, (size_t)(hit - rest));
        out += hit - rest;
        memcpy(out, replacement, replacementLength);
        out += replacementLength;
        rest = hit + patternLength;
    }
    memmove(out, rest, strlen(rest) + 1);
    return result;
}

/* replaceAll that releases (wiping) the text it was given. */
static char* replaceOwned(char* text, const char* pattern, const char* replacement) {
    if (text == NULL) return NULL;
    char* result = replaceAll(text, pattern, replacement);
    KorvidaneAdapter_freeText(text);
    return result;
}

static int isFlagSet(MemberLookup lookup, const void* source, const char* format, const char* key) {
    char name[COMPANION_NAME_ROOM];
    snprintf(name, sizeof name, format, key);
    char* flag = lookup(source, name);
    int set = flag != NULL && strcasecmp(flag, "true") == 0;
    KorvidaneAdapter_freeText(flag);
    return set;
}

static unsigned char nibble(char c) {
    if (c >= '0' && c <= '9') return (unsigned char)(c - '0');
    if (c >= 'a' && c <= 'f') return (unsigned char)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return (unsigned char)(c - 'A' + 10);
    return 0;
}

/* Two digits a byte; a stray character reads as 0 and an odd last digit is
 * dropped, as the service reads hex. */
static unsigned char* hexDecode(const char* text, size_t* length) {
    *length = strlen(text) / 2;
    unsigned char* bytes = malloc(*length + 1);
    if (bytes == NULL) return NULL;
    for (size_t i = 0; i < *length; ++i)
        bytes[i] = (unsigned char)(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    return bytes;
}

/* AES-256-CBC with PKCS #7 padding; the plaintext as a text (up to its first
 * zero byte) in a new buffer, or NULL. */
static char* aesDecrypt(const unsigned char* cipher, size_t length, const unsigned char* key) {
    if (length == 0 || length % AES_BLOCK != 0) return NULL;
    unsigned char* plain = calloc(1, length + AES_BLOCK + 1);
    if (plain == NULL) return NULL;
    mbedtls_cipher_context_t context;
    mbedtls_cipher_init(&context);
    size_t produced = 0;
    int failed = mbedtls_cipher_setup(&context, mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_CBC)) ||
                 mbedtls_cipher_set_padding_mode(&context, MBEDTLS_PADDING_PKCS7) ||
                 mbedtls_cipher_setkey(&context, key, SECRET_KEY_BYTES * 8, MBEDTLS_DECRYPT) ||
                 mbedtls_cipher_crypt(&context, kParameterIV, AES_BLOCK, cipher, length, plain, &produced);
    mbedtls_cipher_free(&context);
    char* text = NULL;
    if (!failed) {
        /* The padding is still in the buffer; only the length leaves it out. */
        plain[produced] = '\0';
        const char* start = (const char*)plain;
        if (strncmp(start, ENVELOPE_PREFIX, strlen(ENVELOPE_PREFIX)) == 0) start += strlen(ENVELOPE_PREFIX);
        text = copyText(start);
    }
    wipeFree(plain, length + AES_BLOCK + 1);
    return text;
}

/* Hex ciphertext -> plaintext under the first 32 bytes of the shared secret. */
static char* decryptValue(MemberLookup lookup, const void* source, const char* value) {
    char* secret = lookup(source, SECRET_MEMBER);
    if (secret == NULL) return NULL;
    size_t length = 0;
    unsigned char* cipher = hexDecode(value, &length);
    char* plain = NULL;
    /* A shorter secret has no 32 bytes to take the key from. */
    if (cipher != NULL && strlen(secret) >= SECRET_KEY_BYTES)
        plain = aesDecrypt(cipher, length, (const unsigned char*)secret);
    KorvidaneAdapter_freeText(secret);
    wipeFree(cipher, length + 1);
    return plain;
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static int base64Value(char c) {
    const char* at = c != '\0' ? strchr(kAlphabet, c) : NULL;
    return at != NULL ? (int)(at - kAlphabet) : -1;
}

/* Everything from the first character outside the alphabet on is not data. */
static size_t alphabetPrefix(const char* text) {
    size_t count = 0;
    while (base64Value(text[count]) >= 0) ++count;
    return count;
}

/* Groups of four while more than four characters remain; a last group of n
 * characters gives n - 1 bytes. out has room for the bytes and a zero. */
static void decodeGroups(const char* in, size_t count, unsigned char* out) {
    size_t i = 0;
    for (; count - i > 4; i += 4) {
        unsigned group = (unsigned)base64Value(in[i]) << 18 | (unsigned)base64Value(in[i + 1]) << 12 |
                         (unsigned)base64Value(in[i + 2]) << 6 | (unsigned)base64Value(in[i + 3]);
        *out++ = (unsigned char)(group >> 16);
        *out++ = (unsigned char)(group >> 8);
        *out++ = (unsigned char)group;
    }
    size_t last = count - i;
    unsigned v[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < last; ++k) v[k] = (unsigned)base64Value(in[i + k]);
    if (last >= 2) *out++ = (unsigned char)(v[0] << 2 | v[1] >> 4);
    if (last >= 3) *out++ = (unsigned char)(v[1] << 4 | v[2] >> 2);
    if (last >= 4) *out++ = (unsigned char)(v[2] << 6 | v[3]);
    *out = '\0';
}

/* Pages post Base64 inside form bodies, where "+", "/" and "=" may arrive
 * percent-encoded. */
static char* decodeBase64(MemberLookup lookup, const void* source, const char* value) {
    (void)lookup;
    (void)source;
    char* data =
        replaceOwned(replaceOwned(replaceOwned(copyText(value), "%2B", "+"), "%2F", "/"), "%3D", "=");
    if (data == NULL) return NULL;
    size_t count = alphabetPrefix(data);
    size_t room = (count + 3) / 4 * 3 + 1;
    unsigned char* bytes = calloc(1, room);
    char* text = NULL;
    if (bytes != NULL) {
        decodeGroups(data, count, bytes);
        text = copyText((const char*)bytes);
    }
    wipeFree(bytes, room);
    KorvidaneAdapter_freeText(data);
    return text;
}

static char* replaceStars(MemberLookup lookup, const void* source, const char* value) {
    (void)lookup;
    (void)source;
    return replaceAll(value, "*", "\\");
}

static char* replaceSlashMarkers(MemberLookup lookup, const void* source, const char* value) {
    (void)lookup;
    (void)source;
    return replaceAll(value, "==KorvidaneSlash==", "\\");
}

typedef struct Companion {
    const char* format;
    char* (*decode)(MemberLookup lookup, const void* source, const char* value);
} Companion;

/* Read in this order; the first flag that is set decides the decoding. */
static const Companion kCompanions[] = {
    {"%s_KorvidaneEncryptFlag", decryptValue},
    {"%s_KorvidaneFlag", replaceStars},
    {"%s_KorvidaneSlashFlag", replaceSlashMarkers},
    {"%s_KorvidaneBase64Flag", decodeBase64},
};

static char* decodeByFlags(MemberLookup lookup, const void* source, const char* key, const char* value) {
    for (size_t i = 0; i < sizeof kCompanions / sizeof kCompanions[0]; ++i) {
        if (!isFlagSet(lookup, source, kCompanions[i].format, key)) continue;
        char* decoded = kCompanions[i].decode(lookup, source, value);
        if (decoded == NULL) KorvidaneAdapter_printWarningLine("Member not decoded, taken as sent: ", key);
        return decoded;
    }
    return NULL;
}

static char* decodeWith(MemberLookup lookup, const void* source, const char* key) {
    if (source == NULL || key == NULL) return NULL;
    char* value = lookup(source, key);
    if (value == NULL) return NULL;
    char* decoded = decodeByFlags(lookup, source, key, value);
    /* Escaped quotes left by the page's own encoding become plain quotes. */
    if (decoded != NULL && strstr(decoded, "\\\"") != NULL) decoded = replaceOwned(decoded, "\\\"", "\"");
    if (decoded == NULL) return value;
    KorvidaneAdapter_freeText(value);
    return decoded;
}

/* A copy of a unit's value; a binary value is read as a text up to its first
 * zero byte, as the service's getters read it. */
static char* copyUnit(const KorvidaneJsonUnit* unit) {
    if (unit->value != NULL) return copyText(unit->value);
    if (unit->binary == NULL) return NULL;
    char* copy = calloc(1, (size_t)unit->binary_length + 1);
    if (copy != NULL) memcpy(copy, unit->binary, (size_t)unit->binary_length);
    return copy;
}

/* The service's search over the sorted units, kept step for step so that
 * a map with keys that differ only in case yields the same unit. */
static const KorvidaneJsonUnit* searchUnits(const KorvidaneJsonMap* map, const char* key, int low, int high) {
    int mid = (low + high) / 2;
    int order = strcasecmp(map->units[mid].key, key);
    if (order == 0) return &map->units[mid];
    if (low >= high) return NULL;
    if (order < 0) return mid + 1 < (int)map->count ? searchUnits(map, key, mid + 1, high) : NULL;
    return mid - 1 >= 0 ? searchUnits(map, key, low, mid - 1) : NULL;
}

static char* mapLookup(const void* source, const char* key) {
    const KorvidaneJsonMap* map = source;
    if (map->count == 0 || map->count > KORVIDANE_JSON_MAP_UNITS) return NULL;
    const KorvidaneJsonUnit* unit = searchUnits(map, key, 0, (int)map->count - 1);
    return unit != NULL ? copyUnit(unit) : NULL;
}

static char* textLookup(const void* source, const char* key) { return adapter_textValue(source, key); }

char* KorvidaneAdapter_decodeMember(const KorvidaneJsonMap* map, const char* key) {
    return decodeWith(mapLookup, map, key);
}

char* KorvidaneAdapter_decodeTextMember(const char* jsonText, const char* key) {
    return decodeWith(textLookup, jsonText, key);
}

char* KorvidaneAdapter_decodeRequestMember(const AdapterRequest* request, const char* key) {
    return request->map != NULL ? KorvidaneAdapter_decodeMember(request->map, key)
                                : KorvidaneAdapter_decodeTextMember(request->text, key);
}

// Cryptography for the other modules: the AES-256-CBC envelope ("AES").
//
// The envelope is what the service calls (value store, TLS credentials,
// parameter decoding); it returns heap buffers the caller releases with
// free(). It is built on the cipher engine of sk_engine.h, which only this
// folder, its tests and the bench include.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// AES-256-CBC envelope ("AES")
// ---------------------------------------------------------------------------

// Encrypts "KorvidaneAESCBC" + text + its NUL with a 32-byte key and 16-byte
// IV, PKCS #7 padded; *length (when given) receives the ciphertext length.
// Null on failure (with a console warning).
unsigned char* AES256_Encrypt_CBC(const char* text, const unsigned char* key, const unsigned char* iv,
                                  uint64_t* length);
// Decrypts length bytes; returns the NUL-terminated plaintext without the
// prefix, or null (with a console warning). producedLength receives the
// number of plaintext bytes the engine produced.
char* AES256_Decrypt_CBC(const unsigned char* data, uint64_t length, const unsigned char* key,
                         const unsigned char* iv, int& producedLength);

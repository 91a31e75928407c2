// Build-time key material of the service's TLS listeners: a P-256 key with
// a self-signed certificate for localhost, 127.0.0.1 and ::1, and the key's
// PEM text sealed the way service/Key recovers it (encrypted with the
// AES-256-CBC envelope; the AES key's hex text planted in a 9 x 9 white-box
// table). Used by the korvidane-keygen tool and by the service's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "whitebox.h"

struct KeygenCredentials {
    std::string certificatePem;
    std::string keyPem;  // PKCS #8, unencrypted
};

struct KeygenSealed {
    std::vector<unsigned char> EC;
    unsigned char iv[16];
    short DataTable[QZWB_KEY_TABLE_SIZE][QZWB_KEY_TABLE_SIZE];
    uint32_t RandomSeed;
};

// A fresh key pair and certificate; false with a reason in error.
bool keygen_makeCredentials(KeygenCredentials& out, std::string& error);
// Encrypts keyPem under aesKey and iv and plants the key's 64 hex digits and
// their terminator under seed; checks that both read back. False with a
// reason in error.
bool keygen_seal(const std::string& keyPem, const unsigned char aesKey[32], const unsigned char iv[16],
                 uint32_t seed, KeygenSealed& out, std::string& error);
// keygen_seal under a fresh random AES key, IV and seed.
bool keygen_sealFresh(const std::string& keyPem, KeygenSealed& out, std::string& error);
// The C++ source that defines the sealed set as the service's built-in
// material (compiled against service/key_material.h).
std::string keygen_source(const KeygenSealed& sealed);

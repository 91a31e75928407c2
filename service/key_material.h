// The encrypted private key of the listeners and what recovers its AES key,
// as built into the program. The values are generated per build folder by
// tools/korvidane-keygen; getKey reads the set that KorvidaneKeyMaterialInUse
// (service_test_hooks.h) points at. Only the Key source, the generated file
// and tests include this.
#pragma once

#include <cstddef>
#include <cstdint>

struct KorvidaneKeyMaterial {
    const unsigned char* EC;      // the key's PEM text in the AES-256-CBC envelope
    size_t ECLength;              // 288 bytes for the key tool's P-256 key
    const unsigned char* iv;      // 16 bytes
    const short (*DataTable)[9];  // 9 x 9 white-box table of the AES key's hex text
    uint32_t RandomSeed;          // the table's walk seed
};

// Defined by the generated source of the build folder.
extern const KorvidaneKeyMaterial KorvidaneBuiltInKeyMaterial;

// The executable as built: its own key material, its data.dat and what it
// keeps secret.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console_expect.h"
#include "service.h"
#include "encoding.h"

namespace fs = std::filesystem;

namespace {

const std::string kExecutable = KORVIDANE_EXECUTABLE;
const std::string kMaterial = KORVIDANE_KEY_MATERIAL_FOLDER;

std::string readAll(const fs::path& path) { return korvidane_test::readAll(path.string()); }

// The AES key's hex text as the built-in table gives it.
std::string builtInHexKey() {
    korvidane_test::StdoutCapture capture;
    char* hex = _A();
    std::string text = hex != nullptr ? hex : "";
    _B(&hex);
    return text;
}

TEST(BuiltService, RecoversThePrivateKeyOfItsMaterialFolder) {
    korvidane_test::StdoutCapture capture;
    char* key = getKey();
    capture.take();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::string(key), readAll(fs::path(kMaterial) / "key.pem"));
    _B(&key);
}

TEST(BuiltService, DataDatBesideTheExecutableIsTheMaterialsCertificate) {
    const std::string certificate = readAll(fs::path(kMaterial) / "certificate.pem");
    EXPECT_EQ(certificate.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(readAll(fs::path(kExecutable).parent_path() / "data.dat"), certificate);
}

struct Secret {
    const char* label;
    std::string bytes;
};

TEST(BuiltService, ExecutableHoldsNeitherThePrivateKeyNorItsAesKey) {
    const std::string binary = readAll(kExecutable);
    const std::string pem = readAll(fs::path(kMaterial) / "key.pem");
    const std::string hex = builtInHexKey();
    ASSERT_EQ(hex.size(), 64u);
    char* keyBytes = HexDecode(hex.c_str());
    ASSERT_NE(keyBytes, nullptr);
    const std::string aesKey(keyBytes, 32);
    free(keyBytes);
    std::string lowerHex = hex;
    for (char& c : lowerHex) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));

    std::vector<Secret> secrets = {
        {"the PEM text of the private key", pem},
        {"the AES key's hex text", hex},
        {"the AES key's hex text in lower case", lowerHex},
        {"the first half of the hex text", hex.substr(0, 32)},
        {"the AES key's bytes", aesKey},
    };
    for (const std::string& body : korvidane_test::lines(pem))
        if (body.rfind("-----", 0) != 0) secrets.push_back({"a Base64 line of the private key", body});
    ASSERT_FALSE(binary.empty());
    for (const Secret& s : secrets) EXPECT_EQ(binary.find(s.bytes), std::string::npos) << s.label;
}

}  // namespace

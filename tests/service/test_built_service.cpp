// The executable as built: its own key material, its data.dat, what it
// keeps secret, and what it prints when it starts.
#include <gtest/gtest.h>

#include <sys/wait.h>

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
#include "util.h"

using korvidane_test::consoleLine;
using korvidane_test::consoleLines;
using korvidane_test::Kind;
using korvidane_test::LineNumbers;
using korvidane_test::tail;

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

struct Start {
    const char* label;
    bool withCertificate;
    int exitCode;
    std::vector<std::string> lastLines;
};

// Runs the executable from folder; returns its exit code and its lines.
int run(const fs::path& executable, std::vector<std::string>& lines) {
    korvidane_test::TempDir out;
    const std::string command = "'" + executable.string() + "' > '" + out.file("stdout") + "' 2>&1";
    int status = std::system(command.c_str());
    lines = consoleLines(out.read("stdout"), LineNumbers::Kept);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BuiltService, StartsWithItsCertificateAndFailsWithoutIt) {
    const Start cases[] = {
        {"beside its data.dat it recovers the key and ends", true, 0,
         {consoleLine("OSKENAKorvidane", Kind::Normal, "AES: ", "Remove prefix")}},
        {"without data.dat it stops at the certificate", false, 2,
         {consoleLine("OSKENAKorvidane", Kind::Error, "Exception: ", "getCert: Failed")}},
    };
    for (const Start& c : cases) {
        SCOPED_TRACE(c.label);
        korvidane_test::TempDir folder;
        fs::path executable = kExecutable;
        if (!c.withCertificate) {
            executable = fs::path(folder.path()) / "OSKENAKorvidane";
            fs::copy_file(kExecutable, executable);
        }
        std::vector<std::string> lines;
        EXPECT_EQ(run(executable, lines), c.exitCode);
        const std::string folderLine =
            consoleLine("OSKENAKorvidane", Kind::Normal, "Execute path: ", executable.parent_path().string());
        EXPECT_NE(std::find(lines.begin(), lines.end(), folderLine), lines.end());
        EXPECT_EQ(tail(lines, c.lastLines.size()), c.lastLines);
    }
}

}  // namespace

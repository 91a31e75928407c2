// korvidane-keygen MATERIAL_FOLDER create|existing SOURCE_FILE CERTIFICATE_COPY
//
// Keeps the listener's certificate and private key in MATERIAL_FOLDER
// (certificate.pem, key.pem). With "create" a missing pair is made there
// once; an existing pair is always kept, so users who trust the certificate
// keep trusting it. Then seals the key under a fresh AES key into
// SOURCE_FILE and copies the certificate to CERTIFICATE_COPY (the service's
// data.dat).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "keygen.h"

namespace fs = std::filesystem;

namespace {

bool readText(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// Written beside the target and renamed over it, so a build that stops
// half-way never leaves a torn file behind.
bool writeText(const fs::path& path, const std::string& text, fs::perms perms) {
    fs::path temporary = path;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        std::error_code ec;
        fs::permissions(temporary, perms, ec);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

int fail(const std::string& reason) {
    fprintf(stderr, "korvidane-keygen: %s\n", reason.c_str());
    return 1;
}

const fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
const fs::perms kPublic = kPrivate | fs::perms::group_read | fs::perms::others_read;

int createPair(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);
    KeygenCredentials credentials;
    std::string error;
    if (!keygen_makeCredentials(credentials, error)) return fail(error);
    if (!writeText(folder / "key.pem", credentials.keyPem, kPrivate) ||
        !writeText(folder / "certificate.pem", credentials.certificatePem, kPublic))
        return fail("cannot write the key pair into " + folder.string());
    fprintf(stderr, "korvidane-keygen: new certificate and key in %s\n", folder.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The sealing check decrypts through the service's own code, which
    // reports on the service's console; in a build log that line is noise,
    // so only this tool's messages (on stderr) are shown.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return fail("cannot close standard output");
    if (argc != 5 || (strcmp(argv[2], "create") != 0 && strcmp(argv[2], "existing") != 0))
        return fail("usage: korvidane-keygen MATERIAL_FOLDER create|existing SOURCE_FILE CERTIFICATE_COPY");
    const fs::path folder = argv[1];
    const bool mayCreate = strcmp(argv[2], "create") == 0;
    const bool hasKey = fs::exists(folder / "key.pem");
    const bool hasCertificate = fs::exists(folder / "certificate.pem");

    if (hasKey != hasCertificate) return fail(folder.string() + " holds only half of the key pair");
    if (!hasKey && !mayCreate) return fail(folder.string() + " holds no certificate.pem and key.pem");
    if (!hasKey && createPair(folder) != 0) return 1;

    std::string keyPem, certificatePem;
    if (!readText(folder / "key.pem", keyPem) || !readText(folder / "certificate.pem", certificatePem))
        return fail("cannot read the key pair in " + folder.string());
    KeygenSealed sealed;
    std::string error;
    if (!keygen_sealFresh(keyPem, sealed, error)) return fail(error);
    std::fill(keyPem.begin(), keyPem.end(), '\0');
    // An empty source would only fail later, at link time, far from the cause.
    const std::string source = keygen_source(sealed);
    if (source.empty()) return fail("no memory for the generated source");
    if (!writeText(argv[3], source, kPrivate)) return fail(std::string("cannot write ") + argv[3]);
    if (!writeText(argv[4], certificatePem, kPublic)) return fail(std::string("cannot write ") + argv[4]);
    return 0;
}

// OSKENAKorvidane: for now the service's start-up up to its TLS credentials.
// It finds its folder, reads the certificate beside it and recovers the
// private key, and reports what failed.
#include <cstdlib>
#include <memory>
#include <string>

#include "service.h"
#include "util.h"

namespace {

const int kExitPathOrCertificate = 2;
const int kExitKey = 1;

int failStartUp(const char* reason, int exitCode) {
    printfColorErrorLine("Exception: ", reason);
    return exitCode;
}

}  // namespace

int main() {
    setLog("OSKENAKorvidane", "OSKENAKorvidane");
    std::unique_ptr<char, decltype(&free)> folder(getExecutePath(), free);
    if (checkNoValue(folder.get())) return failStartUp("Extract execute path: Failed", kExitPathOrCertificate);
    printfColorLine("Execute path: ", folder.get());

    const std::string certificatePath = std::string(folder.get()) + "/data.dat";
    printfColorLine("Cert filepath: ", certificatePath.c_str());
    if (!KorvidaneParseCert(certificatePath)) return failStartUp("getCert: Failed", kExitPathOrCertificate);

    char* key = getKey();
    if (key == nullptr) return failStartUp("getKey: Failed", kExitKey);
    // The listeners are not started yet; the key text is destroyed at once.
    _B(&key);
    return 0;
}

// The random-byte source, what is built on it (scrambling buffers before
// release, session identifiers), and the seam that redirects it in tests.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffers.h"
#include "random.h"
#include "util_test_hooks.h"

namespace {

const char* const kDefaultRandomDevice = "/dev/urandom";
// Bytes asked of the device per read: a megabyte of scrambling takes a few
// system calls rather than one per byte.
const size_t kRandomPiece = 64 * 1024;
const char kIdentifierAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const size_t kIdentifierRandomChars = 8;

std::string randomDevice = kDefaultRandomDevice;

}  // namespace

void setRandomDevicePath(const char* path) { randomDevice = path ? path : kDefaultRandomDevice; }

bool getSecureRandom(void* buffer, size_t n) {
    if (!buffer && n > 0) return false;
    const int device = open(randomDevice.c_str(), O_RDONLY | O_CLOEXEC);
    if (device < 0) return false;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    while (filled < n) {
        const size_t piece = std::min(n - filled, kRandomPiece);
        const ssize_t got = read(device, bytes + filled, piece);
        if (got > 0) {
            filled += static_cast<size_t>(got);
            continue;
        }
        // A failed read leaves zeros rather than ending the fill early, so
        // the caller always gets n defined bytes.
        std::memset(bytes + filled, 0, piece);
        filled += piece;
    }
    close(device);
    return true;
}

void scrambleMemory(void* bytes, size_t length) {
    if (bytes == nullptr) return;
    if (!getSecureRandom(bytes, length)) wipeMemory(bytes, length);
}

void scrambleFree(void* bytes, size_t length) {
    scrambleMemory(bytes, length);
    std::free(bytes);
}

char* genUUID() {
    // Cleared first so that an unreadable device still gives a defined
    // identifier; the caller checks identifiers for collisions.
    unsigned char random[kIdentifierRandomChars] = {};
    getSecureRandom(random, sizeof random);
    char chosen[kIdentifierRandomChars + 1] = {};
    for (size_t i = 0; i < kIdentifierRandomChars; ++i)
        chosen[i] = kIdentifierAlphabet[random[i] % (sizeof kIdentifierAlphabet - 1)];
    const size_t size = kIdentifierRandomChars + sizeof "_SID";
    char* identifier = newMemSize(size);
    if (identifier) std::snprintf(identifier, size, "%s_SID", chosen);
    return identifier;
}

// The running executable's path, read from the kernel's link for this
// process. The link gives no length up front, so it is read into a growing
// buffer until the whole target fits.
#include "platform.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kFirstGuess = 256;
// Far beyond any real path; stops the growth if the link misbehaves.
constexpr size_t kLongestPath = 1 << 20;

bool readExecutableLink(std::string& path) {
    for (size_t room = kFirstGuess; room <= kLongestPath; room *= 2) {
        path.assign(room, '\0');
        ssize_t length = readlink("/proc/self/exe", path.data(), room);
        if (length < 0) return false;
        if (static_cast<size_t>(length) < room) {
            path.resize(static_cast<size_t>(length));
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int platform_executablePath(char* buffer, uint32_t* size) {
    if (size == nullptr) return -1;
    std::string path;
    if (!readExecutableLink(path)) return -1;
    const size_t needed = path.size() + 1;
    if (buffer == nullptr || needed > *size) {
        *size = static_cast<uint32_t>(needed);
        return -1;
    }
    std::memcpy(buffer, path.c_str(), needed);
    return 0;
}

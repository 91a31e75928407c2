// A domain list and an origin, split at the first NUL byte of the input:
// both come from pages (the writer's list, the reader's origin).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "allowlist.h"

namespace {
const bool kQuietConsole = std::freopen("/dev/null", "w", stdout) != nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kQuietConsole;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string list = input.substr(0, cut);
    const std::string origin = cut == std::string::npos ? "" : input.substr(cut + 1);
    setUnlockURL(list.c_str());
    unlock(origin.c_str());
    (void)isUrlUnlock();
    freeCheckURL();
    return 0;
}

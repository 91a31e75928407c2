// A logging profile's bytes, written to a real file and read through the
// profile reader with every lookup the service makes of it, at the
// capacities it uses, plus the smallest capacities the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "log.h"

namespace {

struct Lookup {
    const char* section;  // null: any header
    const char* key;
    int capacity;
};

// The service reads its profile under its process name; the file name is
// probed at the same capacity as it is read.
const Lookup kLookups[] = {
    {"OSKENAKorvidane", "Log File", 128}, {"OSKENAKorvidane", "Log MaxSize", 64},
    {"OSKENAKorvidane", "Log Level", 16}, {"OSKENAKorvidane", "Log Level", 2},
    {"OSKENAKorvidane", "Log Level", 1},  {nullptr, "Log File", 128},
};

const char* profilePath() {
    static const korvidane_fuzz::TempFolder folder;
    static const std::string path = folder.file("OSKENAKorvidane.ini");
    return path.c_str();
}

void writeProfile(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(profilePath(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

// The output buffer has exactly the capacity given, so that a write past it
// is caught; a value found must end inside it.
void readEntry(const Lookup& lookup) {
    std::unique_ptr<char[]> output(new char[lookup.capacity]);
    std::memset(output.get(), 'x', static_cast<size_t>(lookup.capacity));
    const int code =
        GetIniProfileString(lookup.section, lookup.key, output.get(), lookup.capacity, profilePath());
    if (code == INI_FOUND && std::memchr(output.get(), '\0', static_cast<size_t>(lookup.capacity)) == nullptr)
        std::abort();
    (void)GetIniProfileInt(lookup.section, lookup.key, profilePath());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)korvidane_fuzz::quietConsole();
    writeProfile(data, size);
    for (const Lookup& lookup : kLookups) readEntry(lookup);
    return 0;
}

// Names and versions as pages send them: the input, cut at its first NUL
// byte, is an adapter or installer name made safe for a path and a pair of
// versions compared both ways.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "session_names.h"
#include "session_table.h"

namespace {

const char kDropped[] = "<>:\"/\\|?*;&$`'";

// The name is cleaned as the dispatcher cleans a request's folder and
// adapter names (cut to a field, at the field's capacity) and as the
// handshake cleans an installer name (at its own length); either way what
// is left stays in one folder. The buffer is exactly as large as the
// caller's, so a read or write past it is caught.
void checkName(const std::string& name, size_t capacity, size_t bufferSize) {
    std::vector<char> field(bufferSize, '\0');
    std::memcpy(field.data(), name.data(), std::min(name.size(), bufferSize - 1));
    sanitize_file_name(field.data(), capacity);
    const char* text = field.data();
    if (std::strpbrk(text, kDropped) != nullptr || std::strcmp(text, "..") == 0) std::abort();
}

// A comparison that orders the versions orders them the other way round
// when they are swapped; a version never differs from itself.
void checkVersions(const std::string& minimum, const std::string& actual) {
    const int32_t forward = checkVersion(minimum.c_str(), actual.c_str());
    const int32_t backward = checkVersion(actual.c_str(), minimum.c_str());
    const bool ordered = forward >= -1 && forward <= 1;
    if (ordered != (backward >= -1 && backward <= 1)) std::abort();
    if (ordered && forward != -backward) std::abort();
    const int32_t self = checkVersion(minimum.c_str(), minimum.c_str());
    if (self != 0 && self != 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)korvidane_fuzz::quietConsole();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string first = input.substr(0, cut);
    const std::string second = cut == std::string::npos ? "" : input.substr(cut + 1);
    checkName(first, KORVIDANE_NAME_FIELD_CAPACITY, KORVIDANE_NAME_FIELD_CAPACITY);
    checkName(first, first.size(), first.size() + 1);
    checkVersions(first, second.substr(0, second.find('\0')));
    return 0;
}

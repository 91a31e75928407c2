// Names of the dated log files. The date goes before the extension so that
// a day's files sort together and keep opening with the usual viewer.
#include "log_internal.h"

#include <cstring>

namespace qzlog_internal {

bool namesCarryIndex(const char* base) { return std::strchr(base, '.') != nullptr; }

std::string composeLogFileName(const char* base, int year, int month, int day, int index) {
    char date[48];
    std::snprintf(date, sizeof date, "_%04d%02d%02d", year, month, day);
    // The last "." of the whole path, even one in a folder name.
    const char* extension = std::strrchr(base, '.');
    if (extension == nullptr) return std::string(base) + date;
    std::string name(base, static_cast<size_t>(extension - base));
    name += date;
    if (index > 0) name += "_" + std::to_string(index);
    name += extension;
    return name;
}

}  // namespace qzlog_internal

// Letter case in paths: the target's file system ignores it, this build's
// host does not. Paths that the service builds from names in the path table
// are matched here the way the target would find them.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform.h"

namespace {

struct CloseFolder {
    void operator()(DIR* folder) const { closedir(folder); }
};

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The one entry of folder whose name equals element without regard to case
// (the exact spelling first); empty when there is none or more than one.
std::string entryIgnoringCase(const std::string& folder, const std::string& element) {
    if (exists(folder + "/" + element)) return element;
    std::unique_ptr<DIR, CloseFolder> listing(opendir(folder.c_str()));
    if (!listing) return std::string();
    std::string found;
    int matches = 0;
    while (const dirent* entry = readdir(listing.get())) {
        if (strcasecmp(entry->d_name, element.c_str()) != 0) continue;
        found = entry->d_name;
        ++matches;
    }
    return matches == 1 ? found : std::string();
}

bool resolve(const char* base, const char* relative, std::string& path) {
    path = base;
    const char* element = relative;
    while (*element != '\0') {
        const char* end = std::strchr(element, '/');
        const size_t length = end ? static_cast<size_t>(end - element) : std::strlen(element);
        if (length > 0) {
            const std::string found = entryIgnoringCase(path, std::string(element, length));
            if (found.empty()) return false;
            path += "/" + found;
        }
        element += length;
        if (*element == '/') ++element;
    }
    return true;
}

}  // namespace

bool platform_resolvePathIgnoringCase(const char* base, const char* relative, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return false;
    buffer[0] = '\0';
    if (base == nullptr || relative == nullptr) return false;
    try {
        std::string path;
        if (!resolve(base, relative, path) || path.size() >= capacity) return false;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return true;
    } catch (...) {
        return false;
    }
}

// Private folders opened once and used through their descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "folder_handle.h"

bool isPrivateFolderInfo(const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != geteuid() && info.st_uid != 0) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int openPrivateFolder(const char* path) {
    if (path == nullptr) return -1;
    // O_NOFOLLOW: a link in place of the folder could point anywhere.
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return -1;
    struct stat info;
    if (fstat(folder, &info) != 0 || !isPrivateFolderInfo(info)) {
        close(folder);
        return -1;
    }
    return folder;
}

int makePrivateFolderHandle(const char* path) {
    if (path == nullptr) return -1;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
    return openPrivateFolder(path);
}

bool folderEntryPath(int folder, const char* name, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return false;
    buffer[0] = '\0';
    if (folder < 0 || name == nullptr) return false;
    const int written = std::snprintf(buffer, capacity, "/proc/self/fd/%d/%s", folder, name);
    if (written < 0 || static_cast<size_t>(written) >= capacity) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// Opening the log file. Its folder comes from the profile and may be one
// that other accounts can write to (/tmp). There another user could put a
// link, or a file of their own, at tomorrow's log name and have the user's
// lines, with whatever request data they carry, appended to a file of the
// user's choosing (a shell profile). So the writer appends only in a
// folder that belongs to the user (or root) and nobody else may write to,
// never through a link, and only to a plain file of the user's own with no
// other name; a new file is created exclusively.
#include "log_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qzlog_internal {

namespace {

constexpr mode_t kLogFileMode = 0600;

// The folder part of path ("." for a bare name) and the name in it.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isPrivateFolder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && (info.st_uid == geteuid() || info.st_uid == 0) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isOwnPlainFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

// The folder of path, opened and checked through its descriptor; -1 when
// it is missing or not private.
int openFolderOf(const std::string& path, std::string& name) {
    std::string folder;
    splitPath(path, folder, name);
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return -1;
    struct stat info;
    if (fstat(handle, &info) != 0 || !isPrivateFolder(info)) {
        close(handle);
        return -1;
    }
    return handle;
}

int openEntry(int folder, const std::string& name, int flags) {
    const int file = openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLogFileMode);
    if (file < 0) return -1;
    struct stat info;
    if (fstat(file, &info) != 0 || !isOwnPlainFile(info)) {
        close(file);
        return -1;
    }
    return file;
}

}  // namespace

bool isSharedLogFolder(const std::string& path) {
    std::string folder;
    std::string name;
    splitPath(path, folder, name);
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && !isPrivateFolder(info);
}

int openLogFile(const std::string& path, bool create) {
    std::string name;
    const int folder = openFolderOf(path, name);
    if (folder < 0) return -1;
    int file = openEntry(folder, name, O_WRONLY | O_APPEND);
    // A name that appears between the two attempts is another's: the
    // exclusive create refuses it, and the line is dropped.
    if (file < 0 && create && errno == ENOENT)
        file = openEntry(folder, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL);
    close(folder);
    return file;
}

long logFileSize(const std::string& path) {
    const int file = openLogFile(path, false);
    if (file < 0) return -1;
    struct stat info;
    const long size = fstat(file, &info) == 0 ? static_cast<long>(info.st_size) : -1;
    close(file);
    return size;
}

bool removeLogFile(const std::string& path) {
    std::string name;
    const int folder = openFolderOf(path, name);
    if (folder < 0) return false;
    struct stat info;
    const bool removed = fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                         isOwnPlainFile(info) && unlinkat(folder, name.c_str(), 0) == 0;
    close(folder);
    return removed;
}

}  // namespace qzlog_internal

// Files, paths and libraries: the executable's folder, the copy folder,
// whole-file reading, copying and deleting adapter copies, unloading.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "platform.h"
#include "buffers.h"
#include "console.h"
#include "files.h"
#include "folder_handle.h"
#include "util_test_hooks.h"

namespace {

const uint32_t kExecutablePathCapacity = 512;
const size_t kCopyPathCapacity = 4096;
const size_t kReadPieceCapacity = 512;
// Anything this short cannot be an absolute path to a program in a folder.
const size_t kShortestExecutablePath = 5;

ExecutablePathSource executablePathSource = platform_executablePath;

// Closes the file on every way out of readFile, a failed allocation included.
struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

ExecutablePathSource setExecutablePathSource(ExecutablePathSource source) {
    ExecutablePathSource old = executablePathSource;
    executablePathSource = source ? source : platform_executablePath;
    return old;
}

size_t executableFolderLength(const char* fullPath) {
    const char* dotFolder = std::strstr(fullPath, "/./");
    if (dotFolder) return static_cast<size_t>(dotFolder - fullPath);
    const char* lastSlash = std::strrchr(fullPath, '/');
    if (lastSlash && lastSlash != fullPath) return static_cast<size_t>(lastSlash - fullPath);
    return std::strlen(fullPath);
}

char* getExecutePath() {
    char path[kExecutablePathCapacity + 1] = {};
    uint32_t size = kExecutablePathCapacity;
    if (executablePathSource(path, &size) != 0) {
        // The system raises size to the room it needs when the buffer is too
        // small; a failure that leaves it alone could not tell the path at all.
        const bool tooSmall = size > kExecutablePathCapacity;
        printfColorWarningLine("getExecutePath: ", tooSmall ? "Buffer too small" : "Unknow error");
        return nullptr;
    }
    if (std::strlen(path) <= kShortestExecutablePath) {
        printfColorWarningLine("getExecutePath: ", "Unknow error");
        return nullptr;
    }
    const size_t length = executableFolderLength(path);
    char* folder = newMemSize(length + 1);
    if (folder) std::memcpy(folder, path, length);
    return folder;
}

char* getCopyPath(const char* name) {
    char* path = newMemSize(kCopyPathCapacity);
    if (!path) return nullptr;
    if (name)
        std::snprintf(path, kCopyPathCapacity, "/tmp/%s", name);
    else
        std::snprintf(path, kCopyPathCapacity, "%s", "/tmp");
    return path;
}

bool isFileExist(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0;
}

char* readFile(const char* path, const char* mode) {
    if (!path) {
        printfColorErrorLine("Parameter inputPath is null at  Tool:", __LINE__);
        return nullptr;
    }
    if (checkNoValue(mode)) {
        printfColorWarningLine("inputMode is empty", "");
        return nullptr;
    }
    std::unique_ptr<FILE, CloseFile> file(std::fopen(path, mode));
    if (!file) {
        printfColorWarningLine("Read file pointer is null", "");
        return nullptr;
    }
    std::string content;
    char piece[kReadPieceCapacity];
    try {
        // A NUL byte ends the text of the piece it is in, as it ends any text.
        while (std::fgets(piece, sizeof piece, file.get())) content.append(piece, std::strlen(piece));
    } catch (const std::bad_alloc&) {
        printfColorErrorLine("Memory allocation fail at file: Tool:", __LINE__);
        return nullptr;
    }
    file.reset();
    if (content.empty()) return nullptr;
    char* text = newMemSize(content.size() + 1);
    if (text) std::memcpy(text, content.data(), content.size());
    return text;
}

bool Korvidane_CopyFile(const char* source, const char* destination) {
    if (!source || !destination) {
        printfColorErrorLine("Copyfile failed: ", std::strerror(EINVAL));
        return false;
    }
    std::error_code error;
    try {
        // Default options: an existing destination is a failure, never replaced.
        if (std::filesystem::copy_file(source, destination, error)) return true;
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    printfColorErrorLine("Copyfile failed: ", error.message().c_str());
    return false;
}

bool deleteFile(const char* path) {
    if (!path) {
        printfColorErrorLine("Parameter inputFilePath is null at  Tool:", __LINE__);
        return false;
    }
    return unlink(path) == 0;
}

bool CP_FreeLibrary(void* handle) {
    if (!handle) {
        printfColorWarningLine("FreeLibrary: ", "NULL");
        return true;
    }
    dlerror();  // drop a message left by an earlier loader call
    // Unloading runs the library's finalisers: the lines before are out
    // first, in case they end the process.
    consoleFlushBatch();
    if (dlclose(handle) == 0) return true;
    const char* message = dlerror();
    if (!message) return true;
    printfColorWarningLine("Free library error code: ", message);
    return false;
}

bool isPrivateFolder(const char* path) {
    struct stat info;
    // lstat: a link in place of the folder could point anywhere.
    return path && lstat(path, &info) == 0 && isPrivateFolderInfo(info);
}

bool makePrivateFolder(const char* path) {
    if (!path) return false;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    return isPrivateFolder(path);
}

char* makeOwnPrivateFolder(const char* name) {
    if (checkNoValue(name) || std::strchr(name, '/') != nullptr) return nullptr;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string inRuntime = std::string(runtime) + "/" + name;
        if (makePrivateFolder(inRuntime.c_str())) return newMem(inRuntime.c_str());
    }
    std::string unique = std::string("/tmp/") + name + "-XXXXXX";
    if (mkdtemp(unique.data()) == nullptr) return nullptr;
    return newMem(unique.c_str());
}

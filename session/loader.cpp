// Adapter loading: the session's working copy of the adapter library, the
// dynamic loader and the two entry points.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "folder_handle.h"
#include "platform.h"
#include "result_codes.h"
#include "session_reply.h"
#include "session_steps.h"
#include "session_table.h"
#include "buffers.h"
#include "console.h"
#include "files.h"

namespace {

// Lazy binding; local symbols, so that two adapters (or two copies of one)
// never resolve into each other.
constexpr int kLoadFlags = RTLD_LAZY | RTLD_LOCAL;

// Loading runs the adapter's own initialisers, which may end the process:
// the lines that led here are out first.
void* openAdapter(const char* path) {
    consoleFlushBatch();
    return dlopen(path, kLoadFlags);
}

struct AdapterFiles {
    char installed[KORVIDANE_ADAPTER_PATH_CAPACITY];
    char copy[KORVIDANE_ADAPTER_PATH_CAPACITY];
    char copyName[KORVIDANE_ADAPTER_PATH_CAPACITY];
};

bool fits(int written, size_t capacity) { return written >= 0 && static_cast<size_t>(written) < capacity; }

// The installed file as the file system spells it: the target ignores
// letter case, so a table pair sent in another case finds its file.
void matchInstalledCase(char* installed, const char* folder, const char* name) {
    if (isFileExist(installed)) return;
    std::string relative = std::string(folder) + "/" + name + ".dylib";
    char resolved[KORVIDANE_ADAPTER_PATH_CAPACITY];
    if (platform_resolvePathIgnoringCase(ExecutePath, relative.c_str(), resolved, sizeof resolved))
        ArrayCopy(installed, KORVIDANE_ADAPTER_PATH_CAPACITY, resolved);
}

bool buildPaths(AdapterFiles& files, const char* folder, const char* name, const char* sessionId) {
    const size_t capacity = KORVIDANE_ADAPTER_PATH_CAPACITY;
    if (!fits(std::snprintf(files.installed, capacity, "%s/%s/%s.dylib", ExecutePath, folder, name),
              capacity) ||
        !fits(std::snprintf(files.copy, capacity, "%s/%s-%s.dylib", CopyPath, name, sessionId), capacity))
        return false;
    std::snprintf(files.copyName, capacity, "%s-%s.dylib", name, sessionId);
    matchInstalledCase(files.installed, folder, name);
    return true;
}

// Deletes a working copy through the folder it was made in.
bool deleteCopy(int folder, const char* copyName) {
    char entry[KORVIDANE_ADAPTER_PATH_CAPACITY];
    return folderEntryPath(folder, copyName, entry, sizeof entry) && deleteFile(entry);
}

// Copies the installed file into the checked copy folder and loads the
// copy; true with the slot on its copy. A copy that does not load (a copy
// folder on a file system mounted without execution, for one) is deleted
// at once.
bool loadCopy(KorvidaneSession& slot, const AdapterFiles& files) {
    const int folder = makePrivateFolderHandle(CopyPath);
    char entry[KORVIDANE_ADAPTER_PATH_CAPACITY];
    bool copied = false;
    if (folder < 0)
        printfColorWarningLine("Copy folder is not private: ", CopyPath);
    else
        copied = folderEntryPath(folder, files.copyName, entry, sizeof entry) &&
                 Korvidane_CopyFile(files.installed, entry);
    showWarningState("Copy adapter state: ", copied, "Success", "Fail");
    if (copied) slot.libraryHandle = openAdapter(entry);
    if (slot.libraryHandle != nullptr) {
        printfColorLine("Copied adapter: ", "Active");
        ArrayCopy(slot.libraryPath, sizeof slot.libraryPath, files.copy);
        slot.runsOnCopy = true;
        slot.copyFolder = folder;
        ArrayCopy(slot.copyName, sizeof slot.copyName, files.copyName);
        return true;
    }
    if (copied) {
        printfColorWarningLine("Copied adapter: ", "Inactive");
        showWarningState("Delete adapter state: ", deleteCopy(folder, files.copyName), "Success", "Fail");
    }
    if (folder >= 0) close(folder);
    return false;
}

bool loadInstalled(KorvidaneSession& slot, const AdapterFiles& files) {
    slot.libraryHandle = openAdapter(files.installed);
    if (slot.libraryHandle != nullptr) {
        printfColorLine("Origin adapter: ", "Active");
        ArrayCopy(slot.libraryPath, sizeof slot.libraryPath, files.installed);
        return true;
    }
    printfColorWarningLine("Origin adapter: ", "Inactive");
    const char* reason = dlerror();
    const std::string loaderText = reason != nullptr ? reason : "";
    showErrorState("Origin adpater: ", isFileExist(files.installed), "Exist", "Not Exist");
    showErrorState("Copied adpater: ", isFileExist(files.copy), "Exist", "Not Exist");
    printfColorErrorLine("Adapter load error reason: ", loaderText.c_str());
    return false;
}

template <typename Entry>
Entry lookUp(void* handle, const char* symbol) {
    dlerror();
    void* address = dlsym(handle, symbol);
    const char* error = dlerror();
    if (error != nullptr) {
        printfColorWarningLine("[Warning] ", error);
        return nullptr;
    }
    return reinterpret_cast<Entry>(address);
}

bool bindEntryPoints(KorvidaneSession& slot) {
    slot.callMethod = lookUp<callMethodFunc>(slot.libraryHandle, KORVIDANE_CALL_METHOD);
    slot.callJsonMapMethod =
        lookUp<callJsonMapMethodFunc>(slot.libraryHandle, KORVIDANE_CALL_JSON_MAP_METHOD);
    showNormalState("Json string callMethod: ", slot.callMethod != nullptr, "Active", "Inactive");
    showNormalState("Json map callMethod: ", slot.callJsonMapMethod != nullptr, "Active", "Inactive");
    if (slot.callJsonMapMethod != nullptr) {
        printfColorLine("Json map init: ", "Active");
        return true;
    }
    if (slot.callMethod != nullptr) {
        printfColorLine("Json string init: ", "Active");
        return true;
    }
    printfColorWarningLine("All callMethod load fail", "");
    return false;
}

}  // namespace

bool KorvidaneSession_loadAdapter(int index, const char* folder, const char* name, KorvidaneJsonMap*& reply) {
    KorvidaneSession& slot = SessionList[index];
    AdapterFiles files{};
    if (!buildPaths(files, folder, name, slot.sessionId)) {
        printfColorErrorLine("Adapter load error reason: ", "Adapter path too long");
        KorvidaneSession_failRequest(index, reply, KORVIDANE_RESULT_LOAD_FAIL, __LINE__);
        return false;
    }
    printfColorLine("Original adapter: ", files.installed);
    printfColorLine("Copy adapter: ", files.copy);
    if (!loadCopy(slot, files) && !loadInstalled(slot, files)) {
        KorvidaneSession_failRequest(index, reply, KORVIDANE_RESULT_LOAD_FAIL, __LINE__);
        return false;
    }
    slot.adapterName = newMem(name);
    if (slot.adapterName == nullptr) reportAllocationFailure(KORVIDANE_SESSION_SOURCE, __LINE__);
    if (!bindEntryPoints(slot)) {
        KorvidaneSession_failRequest(index, reply, KORVIDANE_RESULT_NO_ENTRY_POINT, __LINE__);
        return false;
    }
    return true;
}

// Loading the PKCS#11 modules through p11-kit.
#include "modules.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "reply.h"

namespace signer {

namespace {

CK_FUNCTION_LIST** registered = nullptr;
std::vector<CK_FUNCTION_LIST*> extras;
std::vector<Module> loaded;
// p11-kit keeps state of its own about a module that failed, so a failed
// load is not tried again in the same session: every call gives the same
// answer until a new session starts.
std::string loadFailure;

std::string lastMessage() {
    const char* message = p11_kit_message();
    return message != nullptr ? message : "no reason given";
}

std::string textOf(char* owned) {
    std::string text = owned != nullptr ? owned : "";
    std::free(owned);
    return text;
}

// The installed adapter's folder: TOOLKIT beside the service executable
// (the session runs on a working copy elsewhere).
std::string installedFolder() {
    char executable[PATH_MAX] = "";
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) return "";
    std::string path(executable, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/')) + "/TOOLKIT";
}

// A file whose contents decide which code runs must be writable only by
// root or the service's own account.
bool trusted(const struct stat& info) {
    return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trustedFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && trusted(info);
}

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// The operator's extra module paths; false (with failure) when the file
// exists but may not be used.
bool extraModulePaths(std::vector<std::string>& paths, std::string& failure) {
    const std::string file = installedFolder() + "/" + kExtraModulesFile;
    struct stat info;
    if (stat(file.c_str(), &info) != 0) return true;
    if (!S_ISREG(info.st_mode) || !trusted(info)) {
        failure = file + " is writable by another account";
        return false;
    }
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '/' || !trustedFile(line)) {
            failure = line + " is no absolute path of a file only root or this account can change";
            return false;
        }
        paths.push_back(line);
    }
    return true;
}

bool loadExtra(const std::string& path, std::string& failure) {
    CK_FUNCTION_LIST* module = p11_kit_module_load(path.c_str(), 0);
    if (module == nullptr) {
        failure = path + ": " + lastMessage();
        return false;
    }
    if (p11_kit_module_initialize(module) != CKR_OK) {
        failure = path + ": " + lastMessage();
        p11_kit_module_release(module);
        return false;
    }
    extras.push_back(module);
    loaded.push_back(Module{module, path});
    return true;
}

}  // namespace

static bool loadAll(std::string& failure) {
    std::vector<std::string> paths;
    if (!extraModulePaths(paths, failure)) return false;
    registered = p11_kit_modules_load_and_initialize(0);
    if (registered == nullptr) {
        failure = std::string("registered modules: ") + lastMessage();
        return false;
    }
    for (CK_FUNCTION_LIST** module = registered; *module != nullptr; ++module)
        loaded.push_back(Module{*module, textOf(p11_kit_module_get_name(*module))});
    for (const std::string& path : paths) {
        if (!loadExtra(path, failure)) {
            releaseModules();
            return false;
        }
    }
    for (const Module& module : loaded) consoleLine("PKCS#11 module: ", module.name);
    return true;
}

bool loadModules(std::string& failure) {
    if (registered != nullptr) return true;
    if (loadFailure.empty() && loadAll(loadFailure)) return true;
    failure = loadFailure;
    return false;
}

const std::vector<Module>& loadedModules() { return loaded; }

void releaseModules() {
    for (CK_FUNCTION_LIST* module : extras) {
        p11_kit_module_finalize(module);
        p11_kit_module_release(module);
    }
    extras.clear();
    loaded.clear();
    if (registered != nullptr) p11_kit_modules_finalize_and_release(registered);
    registered = nullptr;
    loadFailure.clear();
}

}  // namespace signer

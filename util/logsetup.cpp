// Log set-up: the console prefix and the switch of file logging from the
// profile /tmp/<logName>/<logName>.ini.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "folder_handle.h"
#include "log.h"
#include "console.h"
#include "files.h"
#include "logsetup.h"

std::atomic<bool> isLogEnable{false};
bool isDebugMode = false;

namespace {

// Build identity written into the log banner.
const char* const kBuildDate = __DATE__;
const char* const kBuildTime = __TIME__;

std::string profileFolder(const char* logName) { return std::string("/tmp/") + logName; }

// lstat, so that a dangling link in place of the folder is seen too.
bool existsAsEntry(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The folder under /tmp is open to every user: a profile in a folder that
// someone else controls could point the log file anywhere we may write. The
// folder is checked through the descriptor it is read through, so a folder
// made or swapped in after the check is never read; a missing one is not.
int readProfile(const char* logName) {
    const std::string folder = profileFolder(logName);
    const int handle = openPrivateFolder(folder.c_str());
    if (handle < 0) {
        if (existsAsEntry(folder))
            printfColorWarningLine("Log profile folder is not private: ", folder.c_str());
        return INI_FILE_UNREADABLE;
    }
    const std::string file = std::string(logName) + ".ini";
    char checked[4096];
    // An untrusted or unreachable profile counts as one that cannot be read.
    const int code = folderEntryPath(handle, file.c_str(), checked, sizeof checked)
                         ? qzlog_init(logName, checked)
                         : INI_FILE_UNREADABLE;
    close(handle);
    return code;
}

void reportRemovedLogFile(const char* path) { printfColorLine("Removed old log file: ", path); }

int configureWriter(const char* logName) {
    getAvailablePath(logName, nullptr);  // for its lines: the profile is read through its folder
    const int code = readProfile(logName);
    qzlog(QZLOG_DEBUG, 0, "%s %d %s Compile Time : %s %s", "Tool", __LINE__, "setLog", kBuildDate,
          kBuildTime);
    if (code != 0) printfColorLine("Init log error code: ", code);
    if (code == 0) qzlog_setRemovalNotice(reportRemovedLogFile);
    return code;
}

}  // namespace

std::string getAvailablePath(const char* logName, const char* /*iniPath*/) {
    const std::string name = logName ? logName : "";
    const std::string target = name + ".ini";
    const std::string path = profileFolder(name.c_str()) + "/" + target;
    printfColorLine("inputLogName: ", name.c_str());
    printfColorLine("Log search path: ", path.c_str());
    printfColorLine("Log search target: ", target.c_str());
    return path;
}

bool setLog(const char* logName, const char* prefixName) { return setLog(logName, prefixName, nullptr); }

bool setLog(const char* logName, const char* prefixName, const char* /*iniPath*/) {
    if (isLogEnable) return true;
    if (!logName) {
        printfColorErrorLine("Parameter inputLogName is null at  Tool:", __LINE__);
        return isLogEnable;
    }
    if (!prefixName) {
        printfColorErrorLine("Parameter inputPrefixName is null at  Tool:", __LINE__);
        return isLogEnable;
    }
    std::snprintf(PrefixName, sizeof PrefixName, "%s", prefixName);
    isLogEnable = configureWriter(logName) == 0;
    showNormalState("Log state: ", isLogEnable, "Enable", "Disable");
    return isLogEnable;
}

void noLog() {
    printfColorLine("Log state: ", "Disable");
    isLogEnable = false;
    qzlog_initialize(nullptr, 0);
}

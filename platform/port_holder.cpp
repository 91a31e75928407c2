// Who listens on a TCP port of this network namespace, for the console line
// of a listener that could not bind. The kernel's socket tables name each
// listening socket's owner and inode; the process is found by the socket
// among the open files of the processes this user may look into.
#include "platform.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char kListenState[] = "0A";

struct Listener {
    uid_t uid = 0;
    std::string inode;
};

// One line of /proc/net/tcp or tcp6: "sl local rem st tx:rx tr:when
// retrnsmt uid timeout inode ...", the local address as HEX:PORT.
bool listenerOf(const std::string& line, uint16_t port, Listener& found) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, timeout;
    unsigned long uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          found.inode))
        return false;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != kListenState) return false;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) return false;
    found.uid = static_cast<uid_t>(uid);
    return true;
}

bool findListener(uint16_t port, Listener& found) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line))
            if (listenerOf(line, port, found)) return true;
    }
    return false;
}

bool holdsSocket(const std::string& pid, const std::string& target) {
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) return false;
    bool holds = false;
    char link[64];
    while (!holds) {
        const dirent* entry = readdir(fds);
        if (entry == nullptr) break;
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
        holds = length > 0 && std::string(link, static_cast<size_t>(length)) == target;
    }
    closedir(fds);
    return holds;
}

// The first process with the socket open, or "" when none can be seen.
std::string processWith(const std::string& inode) {
    const std::string target = "socket:[" + inode + "]";
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return "";
    std::string pid;
    while (pid.empty()) {
        const dirent* entry = readdir(processes);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") == std::string::npos && holdsSocket(name, target))
            pid = name;
    }
    closedir(processes);
    return pid;
}

std::string commandOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string command;
    std::getline(in, command);
    return command;
}

std::string userName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string describe(const Listener& listener) {
    const std::string user = "user " + userName(listener.uid);
    const std::string pid = processWith(listener.inode);
    if (pid.empty()) return "a process of " + user;
    return "process " + pid + " (" + commandOf(pid) + ") of " + user;
}

}  // namespace

extern "C" bool platform_portHolder(uint16_t port, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return false;
    buffer[0] = '\0';
    Listener listener;
    if (!findListener(port, listener)) return false;
    const std::string text = describe(listener);
    if (text.size() >= capacity) return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return true;
}

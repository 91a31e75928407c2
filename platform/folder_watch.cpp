// An inotify instance with one watch: the whole folder, or the ancestor
// that will see the folder appear. The seat files are replaced by rename,
// but the watch takes every kind of change, since a missed one would leave
// an old console user in force.
#include "folder_watch.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace korvidane_platform {
namespace {

const uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
const uint32_t kAncestorEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string parentOf(const std::string& path) {
    const std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    const std::string::size_type slash = path.rfind('/', end);
    if (slash == std::string::npos) return ".";
    const std::string::size_type parentEnd = path.find_last_not_of('/', slash);
    return parentEnd == std::string::npos ? "/" : path.substr(0, parentEnd + 1);
}

// The next element of folder below ancestor, to learn whether it appeared
// between the failed watch on it and the watch on ancestor.
std::string childTowards(const std::string& folder, const std::string& ancestor) {
    std::string child = folder;
    while (parentOf(child) != ancestor && child != ancestor) child = parentOf(child);
    return child;
}

void drain(int fd) {
    alignas(inotify_event) char events[4096];
    while (read(fd, events, sizeof events) > 0) {}
}

}  // namespace

FolderWatch::FolderWatch() : events_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (events_ >= 0) close(events_);
}

bool FolderWatch::changed() const {
    if (lookAgain_.load()) return true;
    int pending = 0;
    return ioctl(events_, FIONREAD, &pending) != 0 || pending > 0;
}

// The queue is emptied last: removing the old watch adds an event of its
// own, and whatever the new watch saw meanwhile happened before the caller
// asks its source.
void FolderWatch::rearm(const std::string& folder) {
    if (events_ < 0) return;
    const std::string watched = watchNearest(folder);
    lookAgain_ =
        watched.empty() || (watched != folder && access(childTowards(folder, watched).c_str(), F_OK) == 0);
    drain(events_);
}

// The folder or its nearest existing ancestor, whichever took the watch;
// empty when none did.
std::string FolderWatch::watchNearest(const std::string& folder) {
    for (std::string path = folder;;) {
        const int watch =
            inotify_add_watch(events_, path.c_str(), path == folder ? kFolderEvents : kAncestorEvents);
        if (watch >= 0) {
            watchOnly(watch);
            return path;
        }
        const std::string parent = parentOf(path);
        if ((errno != ENOENT && errno != ENOTDIR) || parent == path) break;
        path = parent;
    }
    watchOnly(-1);
    return std::string();
}

// A watch left on an ancestor would report every file created there.
void FolderWatch::watchOnly(int watch) {
    if (watch_ >= 0 && watch_ != watch) inotify_rm_watch(events_, watch_);
    watch_ = watch;
}

}  // namespace korvidane_platform

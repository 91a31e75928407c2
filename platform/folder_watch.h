// Inside the platform layer only: tells whether anything changed in one
// folder, or, while the folder does not exist, whether it may have appeared.
#ifndef KORVIDANE_PLATFORM_FOLDER_WATCH_H
#define KORVIDANE_PLATFORM_FOLDER_WATCH_H

#include <atomic>
#include <string>

namespace korvidane_platform {

class FolderWatch {
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // True when an entry of the folder was created, written, renamed or
    // removed, the folder itself appeared or went, or nothing can be
    // watched, since the last rearm. One non-blocking system call; safe
    // from any thread.
    bool changed() const;

    // False when the kernel gave no inotify instance: nothing can be kept.
    bool usable() const { return events_ >= 0; }

    // Forgets what changed and watches folder again: the folder itself, or
    // its nearest existing ancestor until it appears. A change after this
    // call is reported by changed(), one during it may be. Callers
    // serialize rearm.
    void rearm(const std::string& folder);

private:
    std::string watchNearest(const std::string& folder);
    void watchOnly(int watch);

    const int events_;
    int watch_ = -1;
    std::atomic<bool> lookAgain_{true};
};

}  // namespace korvidane_platform

#endif

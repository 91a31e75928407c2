// The console user is the owner of the active session on the machine's
// first seat, as systemd-logind sees it. Machines without a seat (servers,
// containers, CI) have no console user.
//
// Admission asks on every request, so the answer is kept until something
// changes in logind's seat folder (the folder its "seat" login monitor
// watches); a request then costs one non-blocking ioctl. libsystemd, with
// the libraries it pulls in, is loaded only once a seat file exists: on a
// machine without a seat it would be resident memory that never answers.
#include "folder_watch.h"
#include "platform.h"
#include "platform_test_hooks.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <systemd/sd-login.h>

namespace {

const char kSeatFolder[] = "/run/systemd/seats";
const char kSeatFile[] = "/run/systemd/seats/seat0";

using SeatGetActive = decltype(&sd_seat_get_active);

SeatGetActive loadSeatGetActive() {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    return library != nullptr ? reinterpret_cast<SeatGetActive>(dlsym(library, "sd_seat_get_active"))
                              : nullptr;
}

bool activeSeatUser(uid_t* uid) {
    if (access(kSeatFile, F_OK) != 0) return false;
    static const SeatGetActive seatGetActive = loadSeatGetActive();
    if (seatGetActive == nullptr) return false;
    char* session = nullptr;
    uid_t owner = 0;
    const int result = seatGetActive("seat0", &session, &owner);
    std::free(session);
    if (result < 0) return false;
    *uid = owner;
    return true;
}

// An answer in one word, so that a request reads it without a lock.
const uint64_t kUnknown = 0;
const uint64_t kKnown = uint64_t{1} << 33;
const uint64_t kFound = uint64_t{1} << 32;

uint64_t packed(bool found, uid_t uid) { return found ? kKnown | kFound | uid : kKnown; }

bool unpacked(uint64_t answer, uid_t* uid) {
    if ((answer & kFound) == 0) return false;
    *uid = static_cast<uid_t>(answer & 0xffffffffu);
    return true;
}

// Starts with no answer, so the first question watches the folder.
class ConsoleUser {
public:
    bool ask(uid_t* uid) {
        if (!watch_.usable()) return source_.load()(uid);
        // The watch is looked at before the answer is read: whoever emptied
        // its queue had already withdrawn the answer (see refresh).
        const uint64_t kept = watch_.changed() ? kUnknown : answer_.load();
        return unpacked(kept != kUnknown ? kept : refresh(), uid);
    }

    PlatformConsoleUserSource replaceSource(PlatformConsoleUserSource source) {
        std::lock_guard<std::mutex> lock(refreshing_);
        answer_ = kUnknown;
        return source_.exchange(source);
    }

    void watchFolder(const char* folder) {
        std::lock_guard<std::mutex> lock(refreshing_);
        answer_ = kUnknown;
        folder_ = folder;
    }

private:
    uint64_t refresh() {
        std::lock_guard<std::mutex> lock(refreshing_);
        const uint64_t kept = answer_.load();
        if (kept != kUnknown && !watch_.changed()) return kept;
        // Withdrawn before the events are consumed, and the source asked
        // only after the watch is back: a change at any point in between
        // is either in this answer or still waiting in the queue.
        answer_ = kUnknown;
        watch_.rearm(folder_);
        uid_t uid = 0;
        const bool found = source_.load()(&uid);
        const uint64_t fresh = packed(found, uid);
        answer_ = fresh;
        return fresh;
    }

    std::mutex refreshing_;
    std::string folder_ = kSeatFolder;
    korvidane_platform::FolderWatch watch_;
    std::atomic<PlatformConsoleUserSource> source_{activeSeatUser};
    std::atomic<uint64_t> answer_{kUnknown};
};

// Never destroyed: a listener may still ask while the process exits.
ConsoleUser& consoleUser() {
    static ConsoleUser& instance = *new ConsoleUser;
    return instance;
}

}  // namespace

extern "C" bool platform_consoleUserId(uid_t* uid) {
    if (uid == nullptr) return false;
    return consoleUser().ask(uid);
}

extern "C" PlatformConsoleUserSource platform_setConsoleUserSource(PlatformConsoleUserSource source) {
    return consoleUser().replaceSource(source != nullptr ? source : activeSeatUser);
}

extern "C" void platform_setConsoleUserFolder(const char* folder) {
    consoleUser().watchFolder(folder != nullptr ? folder : kSeatFolder);
}

// The console user is the owner of the active session on the machine's
// first seat, as systemd-logind sees it. Machines without a seat (servers,
// containers, CI) have no console user.
#include "platform.h"
#include "platform_test_hooks.h"

#include <atomic>
#include <cstdlib>
#include <systemd/sd-login.h>

namespace {

bool activeSeatUser(uid_t* uid) {
    char* session = nullptr;
    uid_t owner = 0;
    int result = sd_seat_get_active("seat0", &session, &owner);
    std::free(session);
    if (result < 0) return false;
    *uid = owner;
    return true;
}

std::atomic<PlatformConsoleUserSource> currentSource{activeSeatUser};

}  // namespace

extern "C" bool platform_consoleUserId(uid_t* uid) {
    if (uid == nullptr) return false;
    return currentSource.load()(uid);
}

extern "C" PlatformConsoleUserSource platform_setConsoleUserSource(PlatformConsoleUserSource source) {
    return currentSource.exchange(source != nullptr ? source : activeSeatUser);
}

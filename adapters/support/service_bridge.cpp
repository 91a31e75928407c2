// The support library's one door into the service's code: the allow-list
// matcher, so that an origins file means exactly what the same line means in
// a value store's domain list, and the console printer, so that adapter lines
// look like the service's own. Both are linked into each adapter, with their
// symbols kept inside it, so a loaded adapter shares no state with the
// service or with another adapter.
#include <cstdio>

#include "adapter_support.h"
#include "allowlist.h"
#include "console.h"
#include "support_internal.h"

extern "C" int adapter_matchesPattern(const char* pattern, const char* origin) {
    setUnlockURL(pattern);
    unlock(origin);
    const bool listed = isUrlUnlock();
    freeCheckURL();
    return listed ? 1 : 0;
}

extern "C" void KorvidaneAdapter_setConsoleName(const char* name) {
    std::snprintf(PrefixName, sizeof PrefixName, "%s", name != nullptr ? name : "");
}

extern "C" void KorvidaneAdapter_printLine(const char* message, const char* value) {
    printfColorLine(message, value);
}

extern "C" void KorvidaneAdapter_printWarningLine(const char* message, const char* value) {
    printfColorWarningLine(message, value);
}

extern "C" void KorvidaneAdapter_printErrorLine(const char* message, const char* value) {
    printfColorErrorLine(message, value);
}

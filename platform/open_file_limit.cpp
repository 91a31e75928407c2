// Every connection of the six listeners holds a descriptor, and the soft
// limit a session starts with (often 1024) is far below what the system
// allows the process. On macOS the hard limit may read as unlimited while
// the kernel takes no more than OPEN_MAX (kern.maxfilesperproc); there the
// soft limit would be raised to the lower of the two.
#include "platform.h"

#include <sys/resource.h>

extern "C" uint64_t platform_raiseOpenFileLimit(void) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

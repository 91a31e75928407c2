// Process and thread ids under the names the log writer's callers know.
#include "log.h"
#include "platform.h"

#include <unistd.h>

extern "C" unsigned long GetCurrentProcessId(void) { return static_cast<unsigned long>(getpid()); }

extern "C" uint64_t GetCurrentThreadId(void) { return platform_threadId(); }

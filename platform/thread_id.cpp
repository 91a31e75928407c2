// The kernel's id of the calling thread: unique among the live threads of
// the whole system, which is what log lines need to tell threads apart.
#include "platform.h"

#include <sys/syscall.h>
#include <unistd.h>

extern "C" uint64_t platform_threadId(void) { return static_cast<uint64_t>(syscall(SYS_gettid)); }

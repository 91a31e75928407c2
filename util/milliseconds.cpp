// The millisecond clock: seconds and microseconds of the wall clock.
#include <sys/time.h>

#include "milliseconds.h"

unsigned long long GetMilliseconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
           static_cast<unsigned long long>(now.tv_usec) / 1000ULL;
}

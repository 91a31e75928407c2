#include "platform.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

struct Observed {
    uint64_t reported = 0;
    uint64_t kernel = 0;
};

Observed observeHere() { return {platform_threadId(), static_cast<uint64_t>(syscall(SYS_gettid))}; }

TEST(ThreadId, IsTheKernelThreadIdAndDiffersBetweenThreads) {
    Observed main = observeHere();
    Observed other;
    std::thread([&other] { other = observeHere(); }).join();

    EXPECT_EQ(main.reported, main.kernel);
    EXPECT_EQ(other.reported, other.kernel);
    EXPECT_NE(main.reported, other.reported);
    EXPECT_EQ(main.reported, static_cast<uint64_t>(getpid())) << "the main thread's id is the process id";
}

}  // namespace

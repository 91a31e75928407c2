// The dispatch lock: held for the whole of a request, adapter calls
// included, and free again however the request ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "session_fixture.h"

using namespace korvidane_test;

namespace {

using DispatchLock = SessionFixture;

bool lockIsFree() {
    if (!KorvidaneSession_dispatchLock().try_lock()) return false;
    KorvidaneSession_dispatchLock().unlock();
    return true;
}

TEST_F(DispatchLock, HeldWhileTheAdapterWorks) {
    install("TOOLKIT", "SignPad", testAdapter("both"));
    const std::string id = openSession("TOOLKIT", "SignPad");
    const std::string gate = root.file("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    setenv("KORVIDANE_TEST_ADAPTER_GATE", gate.c_str(), 1);
    Reply reply;
    std::thread request([&] { reply = call(id, "Count"); });
    // Opening the pipe for writing returns once the adapter has opened it:
    // the request is inside the adapter now.
    const int writer = open(gate.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(lockIsFree());
    ASSERT_EQ(write(writer, "x", 1), 1);
    close(writer);
    request.join();
    unsetenv("KORVIDANE_TEST_ADAPTER_GATE");
    EXPECT_EQ(reply.result(), "calls=1");
    EXPECT_TRUE(lockIsFree());
}

// Shutdown can start on any thread while a request runs: it must wait for
// the lock rather than release sessions a request is using.
TEST_F(DispatchLock, ShutdownWaitsForItBeforeReleasingSessions) {
    openSession();
    openSession();
    std::atomic<bool> finished{false};
    std::unique_lock<std::mutex> held(KorvidaneSession_dispatchLock());
    StdoutCapture quiet;
    std::thread shutdown([&] {
        KorvidaneSession_Final();
        finished = true;
    });
    // Long enough for a shutdown that took no lock to have released both.
    for (int step = 0; step < 50 && !finished; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(finished);
    EXPECT_EQ(liveSessions(), 2);
    held.unlock();
    shutdown.join();
    EXPECT_EQ(liveSessions(), 0);
}

TEST_F(DispatchLock, FreeAfterEveryWayOut) {
    process(R"({"FunctionName": "x", "LibDir": "WEBATM", "ComName": "SignPad"})");
    EXPECT_TRUE(lockIsFree());
    process(R"({"SessionId": "NOSUCHID_SID", "FunctionName": "x"})");
    EXPECT_TRUE(lockIsFree());
    StdoutCapture quiet;
    EXPECT_EQ(KorvidaneSession_Process(0, nullptr, kLocalOrigin), nullptr);
    EXPECT_TRUE(lockIsFree());
    KorvidaneSession_Final();
    EXPECT_TRUE(lockIsFree());
}

}  // namespace

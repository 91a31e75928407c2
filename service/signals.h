// Termination signals on this platform. SIGINT, SIGTERM and SIGHUP are the
// service manager's stop and a terminal's Ctrl-C; each one calls
// KorvidaneFinal from a thread of its own, so that the normal shutdown runs
// (never from an asynchronous handler). SIGPIPE is ignored: standard output
// is often a pipe whose reader may go away. A signal that comes during
// start-up is acted on once start-up has ended: until then the main thread
// writes what shutdown reads (the console prefix among them).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class SignalWatcher {
public:
    // Blocks the three signals in the calling thread, which every later
    // thread inherits; call it before any other thread exists.
    SignalWatcher();
    // Ends the watching thread, drops stop signals that came too late for it
    // (shutdown is already under way) and restores the caller's signal mask.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Start-up has ended well: stop signals now call KorvidaneFinal, and
    // one that came before does so at once. After a failed start-up the
    // service is ending already and the watcher never acts.
    void startUpEnded();

private:
    void watch();
    // Waits for startUpEnded (or the destructor); true when the watcher is
    // to stop instead.
    bool waitForStartUp();

    sigset_t stopSignals_;
    sigset_t previousMask_;
    struct sigaction previousPipeAction_;
    std::atomic<bool> stopping_{false};
    std::mutex startUpLock_;
    std::condition_variable startUpChanged_;
    bool startUpEnded_ = false;
    std::thread watcher_;
};

// Termination signals on this platform. SIGINT, SIGTERM and SIGHUP are the
// service manager's stop and a terminal's Ctrl-C; each one calls
// KorvidaneFinal from a thread of its own, so that the normal shutdown runs
// (never from an asynchronous handler). SIGPIPE is ignored: standard output
// is often a pipe whose reader may go away.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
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

private:
    void watch();

    sigset_t stopSignals_;
    sigset_t previousMask_;
    struct sigaction previousPipeAction_;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

// The thread that turns termination signals into KorvidaneFinal.
#include "signals.h"

#include "service.h"

SignalWatcher::SignalWatcher() {
    sigemptyset(&stopSignals_);
    sigaddset(&stopSignals_, SIGINT);
    sigaddset(&stopSignals_, SIGTERM);
    sigaddset(&stopSignals_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals_, &previousMask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipeAction_);
    // Last, so that the thread inherits the blocked mask that sigwait needs.
    watcher_ = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher() {
    // Set before the release below, so a watcher held for start-up wakes, sees true and leaves
    // without calling KorvidaneFinal.
    stopping_ = true;
    startUpEnded();
    // A blocked signal aimed at the watcher wakes its sigwait.
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    const timespec noWait{};
    // Takes what is already pending without waiting; restoring a mask that unblocks it would
    // deliver it.
    while (sigtimedwait(&stopSignals_, nullptr, &noWait) > 0) {}
    sigaction(SIGPIPE, &previousPipeAction_, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void SignalWatcher::watch() {
    for (;;) {
        int signal = 0;
        if (sigwait(&stopSignals_, &signal) != 0) continue;
        if (waitForStartUp()) return;
        KorvidaneFinal();
    }
}

void SignalWatcher::startUpEnded() {
    {
        // Without the lock the change could fall between the watcher's test and its sleep, losing
        // the wake-up.
        std::lock_guard<std::mutex> hold(startUpLock_);
        startUpEnded_ = true;
    }
    startUpChanged_.notify_all();
}

bool SignalWatcher::waitForStartUp() {
    std::unique_lock<std::mutex> hold(startUpLock_);
    // startUpEnded_ is never cleared, so later signals pass straight through.
    startUpChanged_.wait(hold, [this] { return startUpEnded_; });
    return stopping_;
}

// The close flag, KorvidaneFinal that raises it, and the bounded sleep that
// it cuts short.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "service.h"
#include "service_internal.h"
#include "session.h"
#include "console.h"

std::atomic<bool> KorvidaneClose{false};

namespace {

std::condition_variable cv;
std::mutex cv_lock;
std::atomic<bool> isFinal{false};
// Held by KorvidaneFinal from raising the close flag to its last line, so
// that shutdown, which the flag starts, prints its own lines after them.
std::mutex finalLinesLock;

}  // namespace

void cv_sleep(int milliseconds) {
    std::unique_lock<std::mutex> hold(cv_lock);
    if (isFinal) return;
    // One wait: any wake-up ends the sleep, the last one from cv_finalize.
    cv.wait_for(hold, std::chrono::milliseconds(milliseconds));
}

void cv_finalize() {
    {
        std::lock_guard<std::mutex> hold(cv_lock);
        isFinal = true;
    }
    cv.notify_all();
}

bool hasFinalized() { return isFinal; }

void KorvidaneFinal() {
    KorvidaneSession_Final();
    printfColorLine("[KorvidaneFinal] ", "Release adapters success");
    std::lock_guard<std::mutex> hold(finalLinesLock);
    KorvidaneClose = true;
    cv_finalize();
    printfColorLine("[KorvidaneFinal] ", "Ready to suicide");
}

void waitForFinalLines() { std::lock_guard<std::mutex> hold(finalLinesLock); }

/*
 * A watcher thread waits on a condition variable and writes one line to standard error unless the
 * destructor sets the shared flag within a second.
 */
#include "tools/sensors-bio-sim/session/SlowOutput.h"

#include <unistd.h>

#include <chrono>

namespace simulator {

namespace {

constexpr std::chrono::seconds kPatience{1};

}  // namespace

SlowOutput::SlowOutput(const std::string& option, const std::string& path) {
    const std::string said =
        "sensors-bio-sim: " + option + " " + path + ": still writing after a second\n";
    // The text is captured by value because the thread outlives this constructor's local string.
    watcher = std::thread([this, said] {
        std::unique_lock<std::mutex> lock(mutex);
        if (done.wait_for(lock, kPatience, [this] { return written; })) return;
        // No stdio: the main thread may hold standard error's lock.
        (void)!write(STDERR_FILENO, said.data(), said.size());
    });
}

SlowOutput::~SlowOutput() {
    {
        // Under the lock, the flag cannot change between the watcher's test and its sleep, which
        // would lose the wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        written = true;
    }
    done.notify_all();
    // The thread uses this object's members, so it must end before they are destroyed.
    watcher.join();
}

}  // namespace simulator

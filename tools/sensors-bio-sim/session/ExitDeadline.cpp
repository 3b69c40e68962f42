/*
 * Runs a watcher thread that, unless disarmed within kExitDeadline, writes a message, calls the
 * optional hook, removes the testbed's directory tree and ends the process.
 */
#include "tools/sensors-bio-sim/session/ExitDeadline.h"

#include <string.h>
#include <unistd.h>

#include "sim/RemoveTree.h"
#include "sim/VirtualClock.h"
#include "tools/sensors-bio-sim/session/StopSignals.h"

namespace simulator {

ExitDeadline::~ExitDeadline() {
    disarm();
}

void ExitDeadline::disarm() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    ending.notify_all();
    if (watcher.joinable()) watcher.join();
}

void ExitDeadline::arm(const std::string& testbed_root, const char* said,
                       std::function<void()> before_exit) {
    disarm();
    // Needs no lock: disarm has just joined any earlier watcher, so no other thread of this object
    // reads the flag until the new one starts.
    ended = false;
    watcher = std::thread([this, root = testbed_root, said, before_exit] {
        sim::VirtualClock::RealTime real;
        std::unique_lock<std::mutex> lock(mutex);
        if (ending.wait_for(lock, kExitDeadline, [this] { return ended; })) return;
        // No stdio: a thread blocked on the output may hold its lock.
        (void)!write(STDERR_FILENO, said, strlen(said));
        if (before_exit) before_exit();
        sim::removeTree(root);
        endProcess(status.load(), stop_signal.load());
    });
}

}  // namespace simulator

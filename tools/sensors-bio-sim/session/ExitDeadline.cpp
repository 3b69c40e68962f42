#include "tools/sensors-bio-sim/session/ExitDeadline.h"

#include <ftw.h>
#include <stdio.h>
#include <unistd.h>

#include "sim/VirtualClock.h"

namespace simulator {

namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

}  // namespace

void removeTestbed(const std::string& root) {
    nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ExitDeadline::~ExitDeadline() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    ending.notify_all();
    if (watcher.joinable()) watcher.join();
}

void ExitDeadline::arm(const std::string& testbed_root) {
    watcher = std::thread([this, root = testbed_root] {
        sim::VirtualClock::RealTime real;
        std::unique_lock<std::mutex> lock(mutex);
        if (ending.wait_for(lock, kExitDeadline, [this] { return ended; })) return;
        // No stdio: a thread blocked on the output may hold its lock.
        static const char kSaid[] =
            "sensors-bio-sim: the simulated phone was still busy a second after the run "
            "stopped; it is removed\n";
        (void)!write(STDERR_FILENO, kSaid, sizeof(kSaid) - 1);
        removeTestbed(root);
        _exit(status.load());
    });
}

}  // namespace simulator

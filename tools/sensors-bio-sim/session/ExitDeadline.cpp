#include "tools/sensors-bio-sim/session/ExitDeadline.h"

#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tools/sensors-bio-sim/session/StopSignals.h"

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
    ended = false;
    watcher = std::thread([this, root = testbed_root, said, before_exit] {
        std::unique_lock<std::mutex> lock(mutex);
        if (ending.wait_for(lock, kExitDeadline, [this] { return ended; })) return;
        // No stdio: a thread blocked on the output may hold its lock.
        (void)!write(STDERR_FILENO, said, strlen(said));
        if (before_exit) before_exit();
        removeTestbed(root);
        endProcess(status.load(), stop_signal.load());
    });
}

}  // namespace simulator

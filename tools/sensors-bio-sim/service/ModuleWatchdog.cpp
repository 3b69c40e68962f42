/*
 * Times module calls on the real clock and ends the process when one overruns. A ModuleCall puts
 * its name and start in the shared Watch and clears the start when destroyed; both wake the
 * watchdog thread, which works out its wait anew. The Watch holds a single call, so watched calls
 * must not overlap or nest.
 */
#include "tools/sensors-bio-sim/service/ModuleWatchdog.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/VirtualClock.h"

namespace simulator {

namespace {

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> on{false};
    std::function<void()> before_exit;
    // The call running, and when it began on the real clock; 0 for none.
    std::string call;
    int64_t began_ns = 0;
};

Watch& watch() {
    static Watch* shared = new Watch;  // its thread runs until the process ends
    return *shared;
}

void watchLoop() {
    sim::VirtualClock::RealTime real;
    Watch& w = watch();
    const int64_t limit_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kModuleCallLimit).count();
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        if (w.began_ns == 0) {
            w.changed.wait(lock);
            continue;
        }
        // A call begun at 5 s and looked at at 12 s has 3 s left of its 10.
        const int64_t overdue = w.began_ns + limit_ns - sim::VirtualClock::realNs();
        if (overdue > 0) {
            w.changed.wait_for(lock, std::chrono::nanoseconds(overdue));
            continue;
        }
        fprintf(stderr, "sensors-bio-sim: the module's %s did not return within %lld s\n",
                w.call.c_str(), static_cast<long long>(kModuleCallLimit.count()));
        fflush(stderr);
        // Runs with the mutex held, so it must not make a ModuleCall, which would wait for that
        // mutex forever.
        if (w.before_exit) w.before_exit();
        _exit(1);
    }
}

}  // namespace

void watchModuleCalls(std::function<void()> before_exit) {
    Watch& w = watch();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.before_exit = std::move(before_exit);
    }
    // A later call replaces before_exit but starts no second thread.
    if (w.on.exchange(true)) return;
    std::thread(watchLoop).detach();
}

// The answer is kept so that the destructor clears only a start this object has set.
ModuleCall::ModuleCall(std::string name) : watched(watch().on.load()) {
    if (!watched) return;
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.call = std::move(name);
    w.began_ns = sim::VirtualClock::realNs();
    w.changed.notify_all();
}

ModuleCall::~ModuleCall() {
    if (!watched) return;
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.began_ns = 0;
    w.changed.notify_all();
}

}  // namespace simulator

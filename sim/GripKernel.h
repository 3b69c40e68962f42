// The grip controller's kernel driver: while enabled it samples the
// capacitance every poll_delay and reports each change of the grip state,
// keeping absolute axis 9 at the current state for the module's first read.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

class Phone;

class GripKernel {
public:
    // A hand takes the phone at 1.0 s and lets go at 2.2 s of every 3 s
    // after enabling.
    static bool gripped(double seconds_enabled);

    // hand: whether a hand holds the phone, the seconds since enabling given.
    explicit GripKernel(Phone& phone, std::function<bool(double)> hand = gripped);
    ~GripKernel();
    GripKernel(const GripKernel&) = delete;
    GripKernel& operator=(const GripKernel&) = delete;

    // Counted before each change's records reach the node.
    int changesSent() const { return changes_sent.load(); }

private:
    void onEnable(int value);
    void onPollDelay(int64_t ns);
    void run();

    Phone& phone;
    const std::function<bool(double)> hand;
    std::mutex mutex;
    std::condition_variable wake;
    bool enabled = false;
    bool stopping = false;
    int64_t period_ns = 200000000;
    std::atomic<int> changes_sent{0};
    std::thread thread;
};

}  // namespace sim

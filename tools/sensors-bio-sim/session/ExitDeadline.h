// Once the run stops, its teardown (the players, the module's last
// deliveries, the closing flush) and, after the report, the removal of the
// simulated phone each end within a second, whatever a thread still waits
// for. The report itself is written without a deadline: a long run's
// recordings take their time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace simulator {

// Declared before the session, so it watches the session's teardown too.
class ExitDeadline {
public:
    ExitDeadline() = default;
    ExitDeadline(const ExitDeadline&) = delete;
    ExitDeadline& operator=(const ExitDeadline&) = delete;
    ~ExitDeadline();

    // Watches a stage: if it lasts longer than the deadline, `said` goes to
    // standard error, before_exit runs, the phone under testbed_root is
    // removed and the process ends with the status (or the stop signal).
    void arm(const std::string& testbed_root, const char* said, std::function<void()> before_exit);
    // The stage ended in time.
    void disarm();
    // The status to end with, once the report has it.
    void setStatus(int value) { status.store(value); }
    // The signal that stopped the run, to end by.
    void setSignal(int value) { stop_signal.store(value); }

private:
    static constexpr std::chrono::seconds kExitDeadline{1};
    std::mutex mutex;
    std::condition_variable ending;
    bool ended = false;
    std::atomic<int> status{1};
    std::atomic<int> stop_signal{0};
    std::thread watcher;
};

}  // namespace simulator

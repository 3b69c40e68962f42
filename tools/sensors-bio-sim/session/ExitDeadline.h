// Once the run stops, the process ends within a second whatever a thread
// still waits for (a player blocked on a device the module no longer reads,
// the closing flush), with the simulated phone removed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

    void arm(const std::string& testbed_root);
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

// Removes the testbed's directory and all it holds, the phone still up.
void removeTestbed(const std::string& root);

}  // namespace simulator

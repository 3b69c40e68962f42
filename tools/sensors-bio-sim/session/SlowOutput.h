// Names an output that takes more than a second to write (a FIFO nobody
// reads yet, a slow disk, a long run's recordings), so a run that seems to
// hang says what it waits for.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace simulator {

// Watches for as long as it lives.
class SlowOutput {
public:
    // option: the option that names the output, e.g. "--plot".
    SlowOutput(const std::string& option, const std::string& path);
    ~SlowOutput();
    SlowOutput(const SlowOutput&) = delete;
    SlowOutput& operator=(const SlowOutput&) = delete;

private:
    std::mutex mutex;
    std::condition_variable done;
    bool written = false;
    std::thread watcher;
};

}  // namespace simulator

// The sensor service's polling thread: calls the device's poll callback in a
// loop and keeps every event, so that the test thread can wait for them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/HalModule.h"

namespace test {

using EventCheck = std::function<bool(const std::vector<sensors_event_t>&)>;

class EventCollector {
public:
    // kick makes a blocked poll return (a kernel record on some device); it
    // is how stop() reaches the thread.
    EventCollector(PollDevice& device, std::function<void()> kick, int buffer_size = 16);
    ~EventCollector() { stop(); }
    EventCollector(const EventCollector&) = delete;
    EventCollector& operator=(const EventCollector&) = delete;

    // Waits, up to a generous limit, until check holds for the events so far.
    bool waitFor(const EventCheck& check);
    bool waitForCount(size_t count);
    std::vector<sensors_event_t> events() const;
    // Every result the poll callback returned, in order.
    std::vector<int> results() const;
    // The polling thread's id, 0 until it runs.
    const std::atomic<pid_t>& tid() const { return thread_id; }
    void stop();

private:
    void run();

    PollDevice& device;
    std::function<void()> kick;
    int buffer_size;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<sensors_event_t> collected;
    std::vector<int> poll_results;
    std::atomic<bool> stopping{false};
    std::atomic<pid_t> thread_id{0};
    std::thread thread;
};

// Waits, up to a generous limit, until thread tid (0 until it has started)
// sleeps in poll(2).
bool waitUntilBlockedInPoll(const std::atomic<pid_t>& tid);

// Descriptors of the kinds a poll device holds: input nodes (PTY slaves on
// the simulated phone) and pipes. umockdev's own sockets come and go on its
// worker thread and are not counted.
int deviceDescriptors();

// Whether events holds a flush-complete event for handle.
bool hasFlushComplete(const std::vector<sensors_event_t>& events, int handle);

}  // namespace test

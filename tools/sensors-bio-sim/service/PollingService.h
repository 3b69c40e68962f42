// The sensor service's side of one open poll device: it configures and
// activates sensors from the main thread and keeps a polling thread on the
// module's poll callback, handing every event to the statistics and the
// printer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <hardware/sensors.h>

#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/outputs/EventPrinter.h"

namespace simulator {

enum class PollStop {
    kStopped,
    // No sensor took the closing flush: the thread stays inside the module.
    kNoFlushTaken,
    // The thread still delivers (a backlog of samples) or waits in the module.
    kStillPolling,
};

class PollingService {
public:
    // The lines the calling thread logged so far and the last of them.
    using ThreadLines = std::function<std::pair<long, std::string>()>;

    PollingService(sensors_poll_device_1* device, const std::map<int, std::string>& names,
                   RunStatistics& statistics, EventPrinter& printer, ThreadLines module_said = {});

    // batch then activate, as the sensor service does, at each sensor's
    // period (clamped to its delays unless clamp is false) and maximum
    // report latency. Returns the handles that run.
    std::vector<int> activate(const std::vector<const sensor_t*>& sensors, double period_ms,
                              bool clamp, double max_latency_ms);
    // The sensors stay in the list: the closing flush goes to one of them.
    void deactivate();
    void flushActive();

    // Before startPolling: the polling thread stops polling for stall_ms
    // once a second, as a stalled system_server does, until the run closes.
    void stallEverySecond(int stall_ms) { stall = std::chrono::milliseconds(stall_ms); }
    void startPolling();
    bool pollFailed() const { return poll_result.load() < 0; }
    // The poll callback returns only with events, so the thread is released
    // with one more flush, and keeps polling until every flush requested,
    // that one included, is answered. Called after deactivate(), so the
    // flush's answer brings no further samples. Waits at most patience for
    // the thread to end.
    PollStop stopPolling(std::chrono::milliseconds patience);

private:
    bool flush(int handle, bool closing_flush);
    void pollLoop();
    void deliver(const sensors_event_t& event, int64_t arrival);

    sensors_poll_device_1* const device;
    const std::map<int, std::string>& names;
    RunStatistics& statistics;
    EventPrinter& printer;
    ThreadLines module_said;
    std::vector<int> active;
    std::chrono::milliseconds stall{0};
    std::atomic<int> unanswered_flushes{0};
    // The handle of the closing flush.
    std::atomic<int> closing_handle{-1};
    // Whether the closing flush is requested, and whether polling is done.
    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::atomic<int> poll_result{0};
    std::mutex loop_mutex;
    std::condition_variable loop_ending;
    bool loop_ended = false;
    std::thread poller;
};

}  // namespace simulator

// The sensor service's side of one open poll device: it configures and
// activates sensors from the main thread and keeps a polling thread on the
// module's poll callback, handing every event to the statistics and the
// printer.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <hardware/sensors.h>

#include "tools/sensors-bio-sim/EventPrinter.h"
#include "tools/sensors-bio-sim/RunStatistics.h"

namespace simulator {

class PollingService {
public:
    PollingService(sensors_poll_device_1* device, const std::map<int, std::string>& names,
                   RunStatistics& statistics, EventPrinter& printer);

    // batch then activate, as the sensor service does, at each sensor's
    // period (clamped to its delays unless clamp is false). Returns the
    // handles that run.
    std::vector<int> activate(const std::vector<const sensor_t*>& sensors, double period_ms,
                              bool clamp);
    // The sensors stay in the list: the closing flush goes to one of them.
    void deactivate();
    void flushActive();

    void startPolling();
    bool pollFailed() const { return poll_result.load() < 0; }
    // The poll callback returns only with events, so the thread is released
    // with one more flush, and keeps polling until every flush requested,
    // that one included, is answered. Called after deactivate(), so the
    // flush's answer brings no further samples. False when no sensor took
    // the flush or no answer came within kClosingFlushWaitNs; the thread
    // then stays inside the module.
    bool stopPolling();
    static constexpr int64_t kClosingFlushWaitNs = 2000000000;

private:
    bool flush(int handle, bool closing_flush);
    void pollLoop();
    void pollUntilClosed();
    void deliver(const sensors_event_t& event, int64_t arrival);

    sensors_poll_device_1* const device;
    const std::map<int, std::string>& names;
    RunStatistics& statistics;
    EventPrinter& printer;
    std::vector<int> active;
    std::atomic<int> unanswered_flushes{0};
    // Whether the closing flush is requested, and whether polling is done.
    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> returned{false};
    std::atomic<int> poll_result{0};
    std::thread poller;
};

}  // namespace simulator

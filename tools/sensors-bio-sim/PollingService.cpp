/*
 * Drives the module's poll device from two threads: the main thread configures, flushes and stops,
 * while a polling thread fetches events and passes them on. The two meet in a few atomics, chiefly
 * the number of unanswered flushes. The calls go activate, startPolling, deactivate, stopPolling;
 * the last requests a closing flush, whose answer wakes the poll call and lets the loop end.
 */
#include "PollingService.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>

#include <utils/SystemClock.h>

#include "drivers/base/sensor_constants.h"

#include "tools/sensors-bio-sim/SensorSelection.h"

namespace simulator {

namespace {

constexpr int kPollBatch = 16;

}  // namespace

PollingService::PollingService(sensors_poll_device_1* device,
                               const std::map<int, std::string>& names, RunStatistics& statistics,
                               EventPrinter& printer)
    : device(device), names(names), statistics(statistics), printer(printer) {}

// Handles are added to those of earlier calls, and the returned list holds all of them.
std::vector<int> PollingService::activate(const std::vector<const sensor_t*>& sensors,
                                          double period_ms, bool clamp) {
    for (const sensor_t* sensor : sensors) {
        const int64_t period = samplingPeriodNs(*sensor, period_ms, clamp);
        // The last argument is the maximum report latency; 0 asks for events without batching. A
        // failure is reported but does not stop the activation below.
        const int batched = device->batch(device, sensor->handle, 0, period, 0);
        if (batched != 0) {
            statistics.refused("batch", sensor->handle, batched);
            fprintf(stderr, "sensors-bio-sim: batch(%d) failed: the module returned %s\n",
                    sensor->handle, moduleResult(batched).c_str());
        }
        // Read before the call, so the time the module spends in activate counts as part of the
        // sensor's run.
        const int64_t now = android::elapsedRealtimeNano();
        const int activated = device->activate(&device->v0, sensor->handle, 1);
        if (activated != 0) {
            statistics.refused("activate", sensor->handle, activated);
            fprintf(stderr, "sensors-bio-sim: activate(%d) refused: the module returned %s\n",
                    sensor->handle, moduleResult(activated).c_str());
            continue;
        }
        // Only sensors that run are figures of the summary.
        statistics.addSensor(*sensor, period, now);
        active.push_back(sensor->handle);
    }
    return active;
}

void PollingService::deactivate() {
    for (int handle : active) {
        const int result = device->activate(&device->v0, handle, 0);
        if (result != 0) {
            statistics.refused("deactivate", handle, result);
            fprintf(stderr, "sensors-bio-sim: deactivate(%d) failed: the module returned %s\n",
                    handle, moduleResult(result).c_str());
        }
    }
}

// The closing flush marks the run's end before it is requested, so its
// answer cannot slip past the polling thread.
bool PollingService::flush(int handle, bool closing_flush) {
    // Counted before the request, because the polling thread may receive the answer before flush()
    // even returns. A refused flush will get no answer, so the count is taken back below.
    unanswered_flushes.fetch_add(1);
    if (closing_flush) closing.store(true);
    const int64_t now = android::elapsedRealtimeNano();
    const int result = device->flush(device, handle);
    if (result != 0) {
        unanswered_flushes.fetch_sub(1);
        statistics.refused("flush", handle, result);
        fprintf(stderr, "sensors-bio-sim: flush(%d) failed: the module returned %s\n", handle,
                moduleResult(result).c_str());
        return false;
    }
    statistics.flushRequested(handle, now);
    return true;
}

void PollingService::flushActive() {
    for (int handle : active) flush(handle, false);
}

// Call it once: assigning to a thread that is still joinable ends the program.
void PollingService::startPolling() {
    poller = std::thread([this] { pollLoop(); });
}

bool PollingService::stopPolling() {
    // After a failed poll the loop has already ended or is about to, so no flush is needed to wake
    // it.
    if (pollFailed()) {
        poller.join();
        return true;
    }
    std::vector<int> candidates = active;
    // A fallback for when no sensor runs or all of them refuse; the loop stops at the first handle
    // that accepts.
    candidates.push_back(HANDLE_GRIP);
    bool released = false;
    for (size_t i = 0; i < candidates.size() && !released; ++i)
        released = flush(candidates[i], true);
    // An answer lost on its way must not hold the exit for good.
    const int64_t until = android::elapsedRealtimeNano() + kClosingFlushWaitNs;
    // Waits for the thread's last step, not just for the answer, so the join below cannot block
    // for long.
    while (released && !returned.load() && android::elapsedRealtimeNano() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!released || !returned.load()) {
        // The detached thread still uses this object, the device, the statistics and the printer,
        // so on false the caller has to keep all of them alive.
        poller.detach();
        return false;
    }
    poller.join();
    return true;
}

// The flag is set on both ways out, a closing flush and a failed poll, so stopPolling needs to
// watch only this one.
void PollingService::pollLoop() {
    pollUntilClosed();
    returned.store(true);
}

void PollingService::pollUntilClosed() {
    sensors_event_t events[kPollBatch];
    // Checked between batches, so events that follow the closing answer in the same batch are
    // still delivered.
    while (!closed.load()) {
        const int n = device->poll(&device->v0, events, kPollBatch);
        // One arrival time for the whole batch, taken before any event is handled, so printing
        // does not add to the later ones.
        const int64_t arrival = android::elapsedRealtimeNano();
        statistics.onPoll(n);
        if (n < 0) {
            poll_result.store(n);
            fprintf(stderr, "sensors-bio-sim: poll failed: the module returned %s\n",
                    moduleResult(n).c_str());
            return;
        }
        // The bound protects the buffer should the module report more events than it was given
        // room for.
        for (int i = 0; i < std::min(n, kPollBatch); ++i) deliver(events[i], arrival);
    }
}

void PollingService::deliver(const sensors_event_t& event, int64_t arrival) {
    std::string name = "META_DATA";
    if (event.type != SENSOR_TYPE_META_DATA) {
        const auto found = names.find(event.sensor);
        name = found != names.end() ? found->second : "handle " + std::to_string(event.sensor);
    }
    statistics.onEvent(event, arrival);
    // The order of the conditions matters: every flush answer lowers the count, whether or not the
    // run is closing. With one ordinary and the closing flush outstanding, the first answer sees 2
    // and polling goes on; the second sees 1 and ends it.
    if (event.type == SENSOR_TYPE_META_DATA && event.meta_data.what == META_DATA_FLUSH_COMPLETE &&
        unanswered_flushes.fetch_sub(1) <= 1 && closing.load())
        closed.store(true);
    printer.event(event, name);
}

}  // namespace simulator

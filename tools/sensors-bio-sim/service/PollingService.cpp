/*
 * Sets sensors up through batch and activate, then reads the module's events on a separate thread
 * until a last flush is answered. The calling thread requests flushes and the polling thread
 * counts off their answers; the two meet in atomic counters and flags, and in loop_ended under
 * loop_mutex. An event reaches the statistics first, then the printer. The usual order is
 * activate, startPolling, deactivate, stopPolling, since the closing flush picks its sensor from
 * the list that activate fills.
 */
#include "tools/sensors-bio-sim/service/PollingService.h"

#include <stdio.h>

#include <algorithm>

#include <utils/SystemClock.h>

#include "drivers/base/sensor_constants.h"
#include "sim/VirtualClock.h"

#include "tools/sensors-bio-sim/service/ModuleWatchdog.h"
#include "tools/sensors-bio-sim/service/SensorSelection.h"

namespace simulator {

namespace {

constexpr int kPollBatch = 16;

}  // namespace

// names, statistics and printer are kept as references and used from the polling thread, so they
// must outlive it.
PollingService::PollingService(sensors_poll_device_1* device,
                               const std::map<int, std::string>& names, RunStatistics& statistics,
                               EventPrinter& printer, ThreadLines module_said)
    : device(device),
      names(names),
      statistics(statistics),
      printer(printer),
      module_said(std::move(module_said)) {}

std::vector<int> PollingService::activate(const std::vector<const sensor_t*>& sensors,
                                          double period_ms, bool clamp, double max_latency_ms) {
    const int64_t wanted_latency = static_cast<int64_t>(max_latency_ms * 1e6);
    std::string unbatched;
    std::string clamped;
    for (const sensor_t* sensor : sensors) {
        // With a minDelay of 10000 us and period_ms 5, this gives 10000000 ns where 5000000 was
        // asked for, so the sensor is listed below as "10 ms". A period_ms of 0 asks for nothing
        // and is not reported.
        const int64_t period = samplingPeriodNs(*sensor, period_ms, clamp);
        if (period_ms > 0 && period != static_cast<int64_t>(period_ms * 1e6)) {
            char text[96];
            snprintf(text, sizeof(text), "%s%g ms for %d (%s)", clamped.empty() ? "" : ", ",
                     static_cast<double>(period) / 1e6, sensor->handle, sensor->name);
            clamped += text;
        }
        // As the sensor service does: a sensor without a FIFO reports each
        // sample at once.
        const bool fifo = sensor->fifoMaxEventCount > 0;
        const int64_t latency = clamp && !fifo ? 0 : wanted_latency;
        if (latency != wanted_latency)
            unbatched += (unbatched.empty() ? "" : ", ") + std::to_string(sensor->handle) + " (" +
                         sensor->name + ")";
        const int batched = [&] {
            ModuleCall call("batch(" + std::to_string(sensor->handle) + ")");
            return device->batch(device, sensor->handle, 0, period, latency);
        }();
        // A failed batch is recorded but does not end the sensor's turn: activate is still tried.
        if (batched != 0) {
            statistics.refused("batch", sensor->handle, batched);
            fprintf(stderr, "sensors-bio-sim: batch(%d) failed: the module returned %s\n",
                    sensor->handle, moduleResult(batched).c_str());
        }
        // Read before the activate call, so that the recorded start is no later than the first
        // sample the module can send.
        const int64_t now = android::elapsedRealtimeNano();
        // The line count tells whether activate logged anything: going from 7 to 8 makes the last
        // line the reason, while 7 again leaves the reason empty, so an older line is not blamed.
        const auto before = module_said ? module_said() : std::pair<long, std::string>{};
        const int activated = [&] {
            ModuleCall call("activate(" + std::to_string(sensor->handle) + ")");
            return device->activate(&device->v0, sensor->handle, 1);
        }();
        if (activated != 0) {
            // The module gives its reason in a log line, not in its result.
            const auto after = module_said ? module_said() : before;
            const std::string reason = after.first != before.first ? after.second : "";
            statistics.refused("activate", sensor->handle, activated, reason);
            fprintf(stderr, "sensors-bio-sim: activate(%d) refused: the module returned %s%s\n",
                    sensor->handle, moduleResult(activated).c_str(),
                    reason.empty() ? "" : ("; it logged \"" + reason + "\"").c_str());
            continue;
        }
        // Only sensors that run are figures of the summary.
        statistics.addSensor(*sensor, period, now);
        // Refused sensors never get here, so deactivate and the flushes address only sensors that
        // the module accepted.
        active.push_back(sensor->handle);
    }
    // Once for the run, as the sensor service keeps a period without a word.
    if (!clamped.empty())
        fprintf(stderr,
                "sensors-bio-sim: --period-ms %g kept within the sensors' delays: %s "
                "(--no-clamp passes it as it is)\n",
                period_ms, clamped.c_str());
    if (!unbatched.empty())
        fprintf(stderr,
                "sensors-bio-sim: --max-latency-ms %g passed as 0 to the sensors without a FIFO "
                "(fifoMaxEventCount 0): %s (--no-clamp passes it as it is)\n",
                max_latency_ms, unbatched.c_str());
    return active;
}

void PollingService::deactivate() {
    for (int handle : active) {
        // Noted before the module is asked, so the recorded end does not include the time the call
        // takes.
        statistics.deactivated(handle, android::elapsedRealtimeNano());
        const int result = [&] {
            ModuleCall call("activate(" + std::to_string(handle) + ", off)");
            return device->activate(&device->v0, handle, 0);
        }();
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
    // Counted before the request, because the polling thread may see the answer before the
    // module's flush call has returned.
    unanswered_flushes.fetch_add(1);
    if (closing_flush) {
        closing_handle.store(handle);
        closing.store(true);
    }
    const int64_t now = android::elapsedRealtimeNano();
    const int result = [&] {
        ModuleCall call("flush(" + std::to_string(handle) + ")");
        return device->flush(device, handle);
    }();
    if (result != 0) {
        // A refused flush brings no answer; left in the count, it would keep the polling thread
        // waiting for one.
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

void PollingService::startPolling() {
    // The seat is taken on the calling thread, before the new one exists, and is then moved into
    // it; the new thread sits down in it before its first poll.
    poller = std::thread([this, seat = sim::VirtualClock::take()]() mutable {
        seat.sit();
        pollLoop();
        // Reached both after the closing answer and after a failed poll. Setting the flag under
        // the mutex keeps stopPolling from missing the wake-up between its check and its wait.
        std::lock_guard<std::mutex> lock(loop_mutex);
        loop_ended = true;
        loop_ending.notify_all();
    });
}

PollStop PollingService::stopPolling(std::chrono::milliseconds patience) {
    // After a failed poll the loop has returned by itself, so no flush is needed to release it and
    // only the wait and the join remain.
    if (!pollFailed()) {
        std::vector<int> candidates = active;
        // HANDLE_GRIP comes last, as a fallback for a run with no active sensor or whose active
        // sensors all refuse the flush. The first candidate accepted ends the search.
        candidates.push_back(HANDLE_GRIP);
        bool released = false;
        for (size_t i = 0; i < candidates.size() && !released; ++i)
            released = flush(candidates[i], true);
        if (!released) return PollStop::kNoFlushTaken;
    }
    // The module's answer comes in the phone's time, the patience is real.
    sim::VirtualClock::Idle idle;
    std::unique_lock<std::mutex> lock(loop_mutex);
    // The predicate also covers a thread that ended before the wait began. On a timeout the thread
    // is not joined and goes on using the device, the statistics and the printer.
    if (!loop_ending.wait_for(lock, patience, [this] { return loop_ended; }))
        return PollStop::kStillPolling;
    lock.unlock();
    poller.join();
    return PollStop::kStopped;
}

void PollingService::pollLoop() {
    sensors_event_t events[kPollBatch];
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_stall = Clock::now() + std::chrono::seconds(1);
    while (!closed.load()) {
        // Stalls stop once closing is set, so they do not delay the closing answer.
        if (stall.count() > 0 && !closing.load() && Clock::now() >= next_stall) {
            const int64_t from = android::elapsedRealtimeNano();
            std::this_thread::sleep_for(stall);
            statistics.stalled({from, android::elapsedRealtimeNano()});
            // Advanced from the planned time and not from the end of the sleep, which keeps the
            // rhythm: a 300 ms stall due at 1 s ends at about 1.3 s, and the next is still due at
            // 2 s.
            next_stall += std::chrono::seconds(1);
        }
        const int n = device->poll(&device->v0, events, kPollBatch);
        const int64_t arrival = android::elapsedRealtimeNano();
        statistics.onPoll(n);
        if (n < 0) {
            // The negative result stays in poll_result, where pollFailed finds it from the other
            // thread.
            poll_result.store(n);
            fprintf(stderr, "sensors-bio-sim: poll failed: the module returned %s\n",
                    moduleResult(n).c_str());
            return;
        }
        // The bound keeps a module that reports more than kPollBatch events from causing reads
        // past the array. The whole batch shares one arrival time and is delivered even if closed
        // is set partway through it.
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
    if (event.type == SENSOR_TYPE_META_DATA && event.meta_data.what == META_DATA_FLUSH_COMPLETE) {
        // fetch_sub returns the count before the subtraction: with two flushes open the first
        // answer sees 2 and is not the last, the second sees 1 and is.
        const bool last = unanswered_flushes.fetch_sub(1) <= 1;
        // A stalled service loses flush answers that the kernel dropped, as
        // on a phone; the closing flush's own answer, the last of its
        // device, then ends the polling.
        const bool closing_answer =
            stall.count() > 0 && event.meta_data.sensor == closing_handle.load();
        if (closing.load() && (last || closing_answer)) closed.store(true);
    }
    printer.event(event, name);
}

}  // namespace simulator

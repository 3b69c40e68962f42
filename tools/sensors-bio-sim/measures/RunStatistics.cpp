/*
 * Gathers what the polling loop and the control calls report about a run, and turns it into rates,
 * counts and percentiles. Recording methods append to shared containers, keyed by sensor handle
 * where events are concerned, and queries hand out copies, so a reader can work on a result while
 * events keep coming in. Each method of the collector takes the one mutex, which is not recursive:
 * none may call another while holding it. The calculations on a single record or a list of values
 * take no lock and belong on such copies.
 */
#include "tools/sensors-bio-sim/measures/RunStatistics.h"

#include <string.h>

#include <algorithm>

#include "drivers/base/sensor_constants.h"

namespace simulator {

std::string moduleResult(int result) {
    std::string text = std::to_string(result);
    if (result >= -1) return text;
    const char* name = strerrorname_np(-result);
    // A number that is no known errno has no name and stays bare too.
    if (name == nullptr) return text;
    return text + " (" + name + ": " + strerror(-result) + ")";
}

// Both values must match; a reading that equals just one of them still counts as a sample.
bool isStatusMarker(const sensors_event_t& event) {
    return event.type == SENSOR_TYPE_BIO_ALC && event.data[0] == AMBIENT_STATUS_MARKER &&
           event.data[1] == F_STOP_AMBIENT;
}

double SensorRecord::measuredHz() const {
    // Over the active time each sample counts: 500 events in 5 s give 100 Hz. While the sensor
    // runs, deactivated_ns is 0 and the samples' own span serves instead.
    if (deactivated_ns > activated_ns)
        return static_cast<double>(events.size()) * 1e9 /
               static_cast<double>(deactivated_ns - activated_ns);
    if (events.size() < 2) return 0.0;
    const int64_t span = events.back().timestamp_ns - events.front().timestamp_ns;
    if (span <= 0) return 0.0;
    // n samples enclose n - 1 intervals: 101 samples spanning 1 s are 100 Hz, not 101.
    return static_cast<double>(events.size() - 1) * 1e9 / static_cast<double>(span);
}

std::vector<int64_t> SensorRecord::arrivals() const {
    std::vector<int64_t> out;
    out.reserve(events.size());
    for (const DeliveredEvent& event : events) out.push_back(event.arrival_ns);
    return out;
}

Percentiles percentiles(std::vector<int64_t> values) {
    if (values.empty()) return {-1, -1, -1};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For n = 150, (14850 + 99) / 100 = 149, the ceiling of 148.5; for n = 1 the rank is 1, so the
    // index below never drops under 0.
    const size_t p99_rank = (n * 99 + 99) / 100;  // ceil(0.99 n), 1-based
    return {values[(n - 1) / 2], values[p99_rank - 1], values.back()};
}

void RunStatistics::addSensor(const sensor_t& sensor, int64_t period_ns, int64_t activated_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    // Creates the record or updates the one there; events, markers and deactivated_ns already held
    // stay as they are.
    SensorRecord& record = records[sensor.handle];
    record.name = sensor.name;
    record.type = sensor.type;
    record.on_change = (sensor.flags & SENSOR_FLAG_ON_CHANGE_MODE) != 0;
    record.period_ns = period_ns;
    record.activated_ns = activated_ns;
}

void RunStatistics::deactivated(int handle, int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    // Looked up with find, since operator[] would add an empty record for an unknown handle.
    const auto found = records.find(handle);
    if (found != records.end()) found->second.deactivated_ns = now_ns;
}

void RunStatistics::stalled(const Stall& stall) {
    std::lock_guard<std::mutex> lock(mutex);
    stall_list.push_back(stall);
}

std::vector<Stall> RunStatistics::stalls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stall_list;
}

void RunStatistics::flushRequested(int handle, int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    flush_calls.push_back({handle, now_ns});
}

void RunStatistics::refused(const std::string& operation, int handle, int result,
                            const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    refusal_list.push_back({operation, handle, result, reason});
}

void RunStatistics::onPoll(int result) {
    std::lock_guard<std::mutex> lock(mutex);
    ++poll_calls;
    if (result <= 0) bad_polls.push_back(result);
}

void RunStatistics::onEvent(const sensors_event_t& event, int64_t arrival_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    if (event.type == SENSOR_TYPE_META_DATA) {
        if (event.meta_data.what == META_DATA_FLUSH_COMPLETE) {
            // A flush completion names its sensor inside the metadata, not in event.sensor;
            // returning before the lookup below keeps metadata from creating a record.
            flush_completions[event.meta_data.sensor].push_back(arrival_ns);
            ++completion_count;
        }
        return;
    }
    SensorRecord& record = records[event.sensor];
    // Markers are kept apart so that they count neither in the rate nor in the event counts.
    if (isStatusMarker(event)) {
        record.markers.push_back(event.timestamp);
        return;
    }
    DeliveredEvent delivered{event.timestamp, arrival_ns, {}};
    std::copy(event.data, event.data + 5, delivered.values);
    record.events.push_back(delivered);
}

long RunStatistics::flushRequests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<long>(flush_calls.size());
}

long RunStatistics::flushCompletions() const {
    std::lock_guard<std::mutex> lock(mutex);
    return completion_count;
}

std::map<int, long> RunStatistics::eventCounts() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::map<int, long> counts;
    // Takes just the sizes, whereas sensors() copies every event while onEvent waits for the lock.
    for (const auto& entry : records)
        counts[entry.first] = static_cast<long>(entry.second.events.size());
    return counts;
}

std::map<int, SensorRecord> RunStatistics::sensors() const {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
}

std::vector<FlushCall> RunStatistics::flushes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return flush_calls;
}

std::map<int, std::vector<int64_t>> RunStatistics::completions() const {
    std::lock_guard<std::mutex> lock(mutex);
    return flush_completions;
}

std::vector<Refusal> RunStatistics::refusals() const {
    std::lock_guard<std::mutex> lock(mutex);
    return refusal_list;
}

long RunStatistics::pollCalls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return poll_calls;
}

std::vector<int> RunStatistics::badPollResults() const {
    std::lock_guard<std::mutex> lock(mutex);
    return bad_polls;
}

std::vector<PpgPoint> RunStatistics::rawPpg() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<PpgPoint> points;
    const auto found = records.find(HANDLE_BIO);
    if (found == records.end()) return points;
    // Delivery order is kept, not sorted by timestamp, though findPulse needs time order.
    for (const DeliveredEvent& event : found->second.events)
        points.push_back({event.timestamp_ns, event.values[0]});
    return points;
}

}  // namespace simulator

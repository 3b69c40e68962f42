// What a run delivered, kept whole for the summary, the check and the plot:
// each sensor's events with their arrival, the flushes, the refusals and
// what each poll returned.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <hardware/sensors.h>

#include "tools/sensors-bio-sim/measures/HeartRate.h"

namespace simulator {

struct DeliveredEvent {
    int64_t timestamp_ns;
    int64_t arrival_ns;
    float values[5];
};

struct SensorRecord {
    std::string name;
    int type = 0;
    bool on_change = false;
    // The period handed to the module.
    int64_t period_ns = 0;
    int64_t activated_ns = 0;
    // When the service switched it off; 0 while it runs.
    int64_t deactivated_ns = 0;
    // Samples, in delivery order.
    std::vector<DeliveredEvent> events;
    // Timestamps of status markers that are no sample (the ambient-stop pair).
    std::vector<int64_t> markers;

    // Samples per second of the time the sensor was active, so that a hole
    // at either end counts; until it is switched off, between the first and
    // the last sample (0 below two).
    double measuredHz() const;
    std::vector<int64_t> arrivals() const;
};

// A control call the module refused.
struct Refusal {
    std::string operation;  // "batch", "activate", "flush", ...
    int handle;
    int result;
    // What the module logged last during the call, its reason; may be empty.
    std::string reason;
};

// The module's result as a number, with the errno's name and text for a
// minus-errno result: "-22 (EINVAL: Invalid argument)"; -1 is the module's
// own failure code and stays a bare number.
std::string moduleResult(int result);

// A stretch in which the service did not poll, as --stall asks.
struct Stall {
    int64_t from_ns;
    int64_t to_ns;
};

struct FlushCall {
    int handle;
    int64_t requested_ns;
};

class RunStatistics {
public:
    void addSensor(const sensor_t& sensor, int64_t period_ns, int64_t activated_ns);
    void deactivated(int handle, int64_t now_ns);
    void stalled(const Stall& stall);
    void flushRequested(int handle, int64_t now_ns);
    void refused(const std::string& operation, int handle, int result,
                 const std::string& reason = "");
    // On the polling thread, with what poll returned and when.
    void onPoll(int result);
    void onEvent(const sensors_event_t& event, int64_t arrival_ns);

    long flushRequests() const;
    long flushCompletions() const;
    // Cheap, for the live status line: samples so far per handle.
    std::map<int, long> eventCounts() const;

    std::map<int, SensorRecord> sensors() const;
    std::vector<FlushCall> flushes() const;
    // Flush-complete events by the handle they name, with their arrival.
    std::map<int, std::vector<int64_t>> completions() const;
    std::vector<Refusal> refusals() const;
    std::vector<Stall> stalls() const;
    long pollCalls() const;
    // Results of 0 or below.
    std::vector<int> badPollResults() const;
    std::vector<PpgPoint> rawPpg() const;

private:
    mutable std::mutex mutex;
    std::map<int, SensorRecord> records;
    std::vector<FlushCall> flush_calls;
    std::map<int, std::vector<int64_t>> flush_completions;
    long completion_count = 0;
    std::vector<Refusal> refusal_list;
    std::vector<Stall> stall_list;
    long poll_calls = 0;
    std::vector<int> bad_polls;
};

// Lower median, the 99th percentile by nearest rank and the maximum; -1
// when empty.
struct Percentiles {
    int64_t median_ns;
    int64_t p99_ns;
    int64_t max_ns;
};
Percentiles percentiles(std::vector<int64_t> values);

// Whether an event of this sensor type is a status marker, not a sample.
bool isStatusMarker(const sensors_event_t& event);

}  // namespace simulator

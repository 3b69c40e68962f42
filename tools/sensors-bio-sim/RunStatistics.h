// What a run delivered, per sensor, for the closing summary and the live
// status line.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <hardware/sensors.h>

#include "HeartRate.h"

namespace simulator {

struct SensorFigures {
    std::string name;
    int64_t requested_period_ns = 0;  // 0: on change
    long events = 0;
    int64_t first_ns = 0;
    int64_t last_ns = 0;
    std::vector<int64_t> latencies_ns;

    // Events per second between the first and the last event; 0 below two.
    double measuredHz() const;
};

// Lower median and the 99th percentile by nearest rank; -1 when empty.
struct Percentiles {
    int64_t median_ns;
    int64_t p99_ns;
};
Percentiles percentiles(std::vector<int64_t> values);

class RunStatistics {
public:
    static constexpr int kRawPpgHandle = 3;

    void addSensor(const sensor_t& sensor, int64_t period_ns);
    void flushRequested();
    // latency_ns is -1 when the event cannot be traced to a kernel write.
    void onEvent(const sensors_event_t& event, int64_t latency_ns);

    long flushRequests() const;
    long flushCompletions() const;
    std::map<int, SensorFigures> figures() const;
    std::vector<PpgPoint> rawPpg() const;

private:
    mutable std::mutex mutex;
    std::map<int, SensorFigures> sensors;
    long flush_requests = 0;
    long flush_completions = 0;
    std::vector<PpgPoint> raw_ppg;
};

// The closing summary's text; heart_rate_source says where the PPG came from.
std::string summaryText(const RunStatistics& statistics, double seconds,
                        const std::string& heart_rate_source);

}  // namespace simulator

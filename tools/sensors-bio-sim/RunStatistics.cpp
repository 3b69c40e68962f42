/*
 * Collects per-sensor counts, timestamps and latencies while events arrive, and turns them into
 * the closing summary. Each method of the collector takes the mutex for itself and the getters
 * return copies, so the summary computes without holding up the thread that delivers events. The
 * rates and percentiles are worked out only when asked for.
 */
#include "RunStatistics.h"

#include <stdio.h>

#include <algorithm>

namespace simulator {

double SensorFigures::measuredHz() const {
    // Also guards the division when all events carry the same timestamp or the last one is older
    // than the first.
    if (events < 2 || last_ns <= first_ns) return 0.0;
    // Counts intervals, not events: 5 events over 40 ms are 4 intervals, which gives 100 Hz.
    return static_cast<double>(events - 1) * 1e9 / static_cast<double>(last_ns - first_ns);
}

// Taken by value because sorting reorders it. Of 4 values the median is the second; of 200 the
// 99th percentile is the 198th.
Percentiles percentiles(std::vector<int64_t> values) {
    if (values.empty()) return {-1, -1};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Integer arithmetic avoids rounding surprises. For a single value it gives (99 + 99) / 100 =
    // 1, so the rank stays within 1 to n.
    const size_t p99_rank = (n * 99 + 99) / 100;  // ceil(0.99 n), 1-based
    return {values[(n - 1) / 2], values[p99_rank - 1]};
}

void RunStatistics::addSensor(const sensor_t& sensor, int64_t period_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    SensorFigures& figures = sensors[sensor.handle];
    figures.name = sensor.name;
    const bool on_change = (sensor.flags & SENSOR_FLAG_ON_CHANGE_MODE) != 0;
    // A period means nothing for a sensor that reports on change; 0 makes the summary say so.
    figures.requested_period_ns = on_change ? 0 : period_ns;
}

void RunStatistics::flushRequested() {
    std::lock_guard<std::mutex> lock(mutex);
    ++flush_requests;
}

void RunStatistics::onEvent(const sensors_event_t& event, int64_t latency_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    if (event.type == SENSOR_TYPE_META_DATA) {
        if (event.meta_data.what == META_DATA_FLUSH_COMPLETE) ++flush_completions;
        // Flush answers and other meta events belong to no sensor, so they must not reach the
        // figures below.
        return;
    }
    // Creates the entry if needed, so a sensor that was never added still gets a row, with an
    // empty name.
    SensorFigures& figures = sensors[event.sensor];
    if (figures.events == 0) figures.first_ns = event.timestamp;
    figures.last_ns = event.timestamp;
    ++figures.events;
    // Events without a known write are left out, so the percentiles describe only the traced ones
    // and may rest on fewer values than the event count.
    if (latency_ns >= 0) figures.latencies_ns.push_back(latency_ns);
    if (event.sensor == kRawPpgHandle) raw_ppg.push_back({event.timestamp, event.data[0]});
}

long RunStatistics::flushRequests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return flush_requests;
}

long RunStatistics::flushCompletions() const {
    std::lock_guard<std::mutex> lock(mutex);
    return flush_completions;
}

std::map<int, SensorFigures> RunStatistics::figures() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sensors;
}

std::vector<PpgPoint> RunStatistics::rawPpg() const {
    std::lock_guard<std::mutex> lock(mutex);
    return raw_ppg;
}

namespace {

std::string milliseconds(int64_t ns) {
    // Matches the -1 that percentiles() gives for an empty list.
    if (ns < 0) return "-";
    char text[32];
    snprintf(text, sizeof(text), "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

}  // namespace

// Each getter locks separately, so the table, the flush counts and the heart rate agree with one
// another only once events have stopped arriving.
std::string summaryText(const RunStatistics& statistics, double seconds,
                        const std::string& heart_rate_source) {
    std::string text;
    char line[256];
    snprintf(line, sizeof(line), "Summary after %.2f s\n", seconds);
    text += line;
    snprintf(line, sizeof(line), "  %6s  %-24s %8s %9s %12s %15s %12s\n", "handle", "sensor",
             "events", "rate Hz", "requested Hz", "latency median", "latency p99");
    text += line;
    for (const auto& entry : statistics.figures()) {
        const SensorFigures& f = entry.second;
        const Percentiles latency = percentiles(f.latencies_ns);
        char requested[32];
        if (f.requested_period_ns > 0) {
            // The period in nanoseconds becomes a rate: 10000000 prints as 100.0.
            snprintf(requested, sizeof(requested), "%.1f", 1e9 / f.requested_period_ns);
        } else {
            snprintf(requested, sizeof(requested), "on change");
        }
        snprintf(line, sizeof(line), "  %6d  %-24s %8ld %9.1f %12s %15s %12s\n", entry.first,
                 f.name.c_str(), f.events, f.measuredHz(), requested,
                 milliseconds(latency.median_ns).c_str(), milliseconds(latency.p99_ns).c_str());
        text += line;
    }
    snprintf(line, sizeof(line), "  flush: %ld requested, %ld completed\n",
             statistics.flushRequests(), statistics.flushCompletions());
    text += line;
    // Fetched once, so the estimate and the sample count printed with it refer to the same
    // samples.
    const std::vector<PpgPoint> ppg = statistics.rawPpg();
    const double bpm = estimateHeartRate(ppg);
    // A result that is not positive means no estimate; the branches below then tell a run without
    // raw PPG from one whose samples gave no pulse.
    if (bpm > 0) {
        snprintf(line, sizeof(line), "  heart rate: %.1f bpm from %zu raw PPG samples (%s)\n",
                 bpm, ppg.size(), heart_rate_source.c_str());
    } else if (ppg.empty()) {
        snprintf(line, sizeof(line), "  heart rate: no raw PPG events\n");
    } else {
        snprintf(line, sizeof(line),
                 "  heart rate: not found in %zu raw PPG samples (needs %.1f s of pulse)\n",
                 ppg.size(), kMinimumSeconds);
    }
    // Each of the three branches leaves its text in the buffer, and it is appended here.
    return text + line;
}

}  // namespace simulator

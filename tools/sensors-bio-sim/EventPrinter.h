// Writes the events of a run in the chosen format; the live view also keeps
// a status line at the bottom of a terminal.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <mutex>
#include <string>

#include <hardware/sensors.h>

#include "tools/sensors-bio-sim/ArgumentParser.h"
#include "tools/sensors-bio-sim/RunStatistics.h"

namespace simulator {

class EventPrinter {
public:
    EventPrinter(OutputFormat format, int lines_per_second, FILE* out);

    void begin(int64_t start_ns);
    // On the polling thread.
    void event(const sensors_event_t& event, const std::string& sensor_name);
    // On the main thread, a few times a second; only on a terminal.
    void status(const RunStatistics& statistics, double elapsed_s, double duration_s);
    // Clears the status line before the summary.
    void end();

private:
    bool throttled(const sensors_event_t& event);

    const OutputFormat format;
    const int lines_per_second;
    FILE* const out;
    const bool terminal;
    std::mutex mutex;
    int64_t start_ns = 0;
    bool status_shown = false;
    long lines_skipped = 0;
    struct LineBudget {
        int64_t next_line_ns = INT64_MIN;  // earliest timestamp of the next line
        std::string state;                 // of the sensor's last event
    };
    std::map<int, LineBudget> line_budgets;
};

}  // namespace simulator

// Writes the events of a run in the chosen format; the live view also keeps
// a status line at the bottom of a terminal.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <hardware/sensors.h>

#include "tools/sensors-bio-sim/cli/Options.h"
#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/outputs/EventFormat.h"

namespace simulator {

class EventPrinter {
public:
    EventPrinter(OutputFormat format, int lines_per_second, FILE* out);

    // The live view's header explains the fields of these sensor types.
    void begin(int64_t start_ns, const std::set<int>& types);
    // On the polling thread.
    void event(const sensors_event_t& event, const std::string& sensor_name);
    // On the kernel's threads, with --trace-kernel.
    void kernel(const KernelCall& call);
    // True once a write to the output failed (a closed pipe or descriptor);
    // nothing more is written then.
    bool outputClosed() const { return closed.load(); }
    // The errno of the failed write, 0 while none failed or when the reader
    // went away (EPIPE): a closed pipe is how a reader says it has enough.
    int writeError() const { return write_error.load(); }
    // For a write to the output that failed with error outside the printer.
    void closeOutput(int error);
    // On the main thread, a few times a second; only on a terminal. A
    // duration of 0: the run lasts as long as its replays.
    void status(const RunStatistics& statistics, double elapsed_s, double duration_s);
    // Clears the status line before the summary.
    void end();

private:
    bool throttled(const sensors_event_t& event);
    // With the mutex held: writes the line and notes a failure.
    void put(const std::string& line);

    const OutputFormat format;
    const int lines_per_second;
    FILE* const out;
    const bool terminal;
    std::mutex mutex;
    int64_t start_ns = 0;
    bool status_shown = false;
    long lines_skipped = 0;
    std::atomic<bool> closed{false};
    std::atomic<int> write_error{0};
    struct LineBudget {
        int64_t next_line_ns = INT64_MIN;  // earliest timestamp of the next line
        std::string state;                 // of the sensor's last event
    };
    std::map<int, LineBudget> line_budgets;
};

}  // namespace simulator

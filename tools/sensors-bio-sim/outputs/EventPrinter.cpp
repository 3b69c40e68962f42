/*
 * Sends each event and kernel call through the EventFormat functions and writes the result to one
 * stream. begin() comes first, since live times count from the start it stores, and end() comes
 * last. One mutex keeps lines from different threads whole and guards the status line flag, the
 * skip count and the line budgets. The first failed write sets an atomic flag, after which put()
 * drops everything.
 */
#include "tools/sensors-bio-sim/outputs/EventPrinter.h"

#include <unistd.h>

namespace simulator {

namespace {

constexpr char kClearLine[] = "\r\033[K";

}  // namespace

EventPrinter::EventPrinter(OutputFormat format, int lines_per_second, FILE* out)
    : format(format),
      lines_per_second(lines_per_second),
      out(out),
      terminal(format == OutputFormat::kLive && isatty(fileno(out))) {}

void EventPrinter::put(const std::string& line) {
    if (closed.load()) return;
    // Cleared so that a value left by an earlier call is not taken for this write's error; EIO
    // stands in when the stream fails without setting errno. Flushing after each line brings a
    // failure to light at that line.
    errno = 0;
    fputs(line.c_str(), out);
    if (fflush(out) != 0 || ferror(out)) closeOutput(errno != 0 ? errno : EIO);
}

void EventPrinter::closeOutput(int error) {
    // The exchange lets one caller through, so the first error is the one kept.
    if (closed.exchange(true)) return;
    if (error != EPIPE) write_error.store(error);
}

void EventPrinter::begin(int64_t start, const std::set<int>& types) {
    std::lock_guard<std::mutex> lock(mutex);
    start_ns = start;
    if (format == OutputFormat::kCsv) put(csvHeader() + "\n");
    if (format == OutputFormat::kLive) put(liveHeader(types));
}

bool EventPrinter::throttled(const sensors_event_t& event) {
    // Flush answers and changes of state are rare and always worth a line;
    // a state that lasts (a saturated photodiode) is paced like any value.
    if (event.type == SENSOR_TYPE_META_DATA) return false;
    LineBudget& budget = line_budgets[event.sensor];
    const std::string state = eventState(event);
    const bool state_changed = !state.empty() && state != budget.state;
    // Stored even when empty, so a state that comes back after plain values counts as a change
    // again.
    budget.state = state;
    if (state_changed) return false;
    // Spread over the second rather than the first lines of each second.
    if (lines_per_second == 0 || event.timestamp < budget.next_line_ns) return true;
    // At 4 lines per second the gap is 250000000 ns: of events at 0, 100, 200 and 300 ms, those at
    // 0 and 300 are shown. The zero test above also guards this division.
    budget.next_line_ns = event.timestamp + 1000000000 / lines_per_second;
    return false;
}

void EventPrinter::event(const sensors_event_t& event, const std::string& sensor_name) {
    std::lock_guard<std::mutex> lock(mutex);
    switch (format) {
        case OutputFormat::kJsonl:
            put(jsonLine(event, sensor_name) + "\n");
            break;
        case OutputFormat::kCsv:
            put(csvLine(event, sensor_name) + "\n");
            break;
        case OutputFormat::kLive:
            // Pacing applies to the live view alone; JSON and CSV get each event.
            if (throttled(event)) {
                ++lines_skipped;
                return;
            }
            put((status_shown ? kClearLine : "") + liveLine(event, sensor_name, start_ns) + "\n");
            status_shown = false;
            break;
    }
}

void EventPrinter::kernel(const KernelCall& call) {
    std::lock_guard<std::mutex> lock(mutex);
    switch (format) {
        case OutputFormat::kJsonl:
            put(kernelJsonLine(call) + "\n");
            break;
        case OutputFormat::kCsv:
            put(kernelCsvLine(call) + "\n");
            break;
        case OutputFormat::kLive:
            put((status_shown ? kClearLine : "") + kernelLiveLine(call, start_ns) + "\n");
            status_shown = false;
            break;
    }
}

void EventPrinter::status(const RunStatistics& statistics, double elapsed_s, double duration_s) {
    if (!terminal) return;
    std::string text;
    char part[128];
    if (duration_s > 0) {
        snprintf(part, sizeof(part), "%s[%5.1f/%.1f s]", kClearLine, elapsed_s, duration_s);
    } else {
        snprintf(part, sizeof(part), "%s[%5.1f s, replaying]", kClearLine, elapsed_s);
    }
    text += part;
    for (const auto& entry : statistics.eventCounts()) {
        snprintf(part, sizeof(part), "  %d: %ld", entry.first, entry.second);
        text += part;
    }
    std::lock_guard<std::mutex> lock(mutex);
    snprintf(part, sizeof(part), "  flush %ld/%ld  lines skipped %ld",
             statistics.flushCompletions(), statistics.flushRequests(), lines_skipped);
    text += part;
    // No line break, so the cursor stays on the status line and the next output can overwrite it.
    put(text);
    status_shown = true;
}

void EventPrinter::end() {
    std::lock_guard<std::mutex> lock(mutex);
    if (status_shown) put(kClearLine);
    status_shown = false;
}

}  // namespace simulator

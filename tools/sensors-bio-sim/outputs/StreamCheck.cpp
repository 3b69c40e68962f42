#include "tools/sensors-bio-sim/outputs/StreamCheck.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <set>

#include "tools/sensors-bio-sim/outputs/TextWidth.h"

namespace simulator {

namespace {

// CTS: a continuous sensor runs at 90 % to 220 % of the requested rate.
constexpr double kLowestRate = 0.9;
constexpr double kHighestRate = 2.2;
// CTS: an event is at most 1 s plus 2.5 sampling periods old when it arrives.
constexpr int64_t kAgeAllowanceNs = 1000000000;
constexpr double kAgePeriods = 2.5;
// A continuous stream has a hole after the larger of these without a sample.
constexpr int64_t kGapPeriods = 5;
constexpr int64_t kShortestGapNs = 200000000;
// An on-change sensor reports its state this soon after activation.
constexpr int64_t kFirstReportNs = 1000000000;

std::string format(const char* pattern, double a, double b = 0.0) {
    char text[96];
    snprintf(text, sizeof(text), pattern, a, b);
    return text;
}

void rateRule(int handle, const SensorRecord& s, bool stalled, std::vector<CheckRow>* rows) {
    if (s.on_change || s.period_ns <= 0) return;
    const double requested = 1e9 / static_cast<double>(s.period_ns);
    const double measured = s.measuredHz();
    const double ratio = measured / requested;
    // A stalled service loses samples: the rule fails, as it would on a
    // phone, and says why.
    rows->push_back(
        {"rate",
         handle,
         s.name,
         format("%.1f Hz (%.0f %%)", measured, ratio * 100) + (stalled ? ", under --stall" : ""),
         format("90-220 %% of %.1f Hz", requested),
         ratio >= kLowestRate && ratio <= kHighestRate,
         {{"measured_hz", measured},
          {"measured_percent", ratio * 100},
          {"requested_hz", requested},
          {"lowest_percent", kLowestRate * 100},
          {"highest_percent", kHighestRate * 100}}});
}

// A rule that allows none of what it counts; key names the count for JSON.
CheckRow noneAllowed(const char* rule, int handle, const std::string& sensor, long count,
                     const char* what, const char* key) {
    return {rule,
            handle,
            sensor,
            std::to_string(count) + what,
            "none",
            count == 0,
            {{key, static_cast<double>(count)}}};
}

// A hole in a continuous stream: more than the larger of 5 periods and
// 200 ms without a sample, from activation to deactivation, outside the
// stalls that --stall asked for (a stall may end a gap up to that much
// after it, the time the kernel takes to fill the reader's queue again).
void gapRule(int handle, const SensorRecord& s, const std::vector<Stall>& stalls,
             std::vector<CheckRow>* rows) {
    if (s.on_change || s.period_ns <= 0) return;
    const int64_t limit = std::max(kGapPeriods * s.period_ns, kShortestGapNs);
    std::vector<int64_t> times = {s.activated_ns};
    for (const DeliveredEvent& event : s.events) times.push_back(event.timestamp_ns);
    if (s.deactivated_ns > 0) times.push_back(s.deactivated_ns);
    long gaps = 0;
    int64_t first_start = 0, first_length = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t from = times[i - 1], to = times[i];
        if (to - from <= limit) continue;
        const bool asked = std::any_of(stalls.begin(), stalls.end(), [&](const Stall& stall) {
            return from < stall.to_ns + limit && to > stall.from_ns;
        });
        if (asked) continue;
        if (gaps++ == 0) {
            first_start = from;
            first_length = to - from;
        }
    }
    std::string measured = std::to_string(gaps) + (gaps == 1 ? " gap" : " gaps");
    if (gaps > 0)
        measured += format(", first at %.3f s for %.3f s",
                           static_cast<double>(first_start - s.activated_ns) / 1e9,
                           static_cast<double>(first_length) / 1e9);
    rows->push_back({"no gap in the stream",
                     handle,
                     s.name,
                     measured,
                     format("none over %.0f ms", limit / 1e6),
                     gaps == 0,
                     {{"gaps", static_cast<double>(gaps)},
                      {"first_gap_at_s",
                       gaps > 0 ? static_cast<double>(first_start - s.activated_ns) / 1e9 : NAN},
                      {"first_gap_s", gaps > 0 ? static_cast<double>(first_length) / 1e9 : NAN},
                      {"limit_ms", limit / 1e6}}});
}

void orderRule(int handle, const SensorRecord& s, std::vector<CheckRow>* rows) {
    long out_of_order = 0;
    for (size_t i = 1; i < s.events.size(); ++i) {
        if (s.events[i].timestamp_ns <= s.events[i - 1].timestamp_ns) ++out_of_order;
    }
    rows->push_back(noneAllowed("timestamps increasing", handle, s.name, out_of_order,
                                " not after the one before", "out_of_order_events"));
}

void ageRule(int handle, const SensorRecord& s, std::vector<CheckRow>* rows) {
    const int64_t limit = kAgeAllowanceNs + static_cast<int64_t>(kAgePeriods * s.period_ns);
    int64_t oldest = 0;
    long off_clock = 0;
    for (const DeliveredEvent& event : s.events) {
        // Later than its arrival, or from before the run: not the boot clock.
        if (event.timestamp_ns > event.arrival_ns ||
            event.timestamp_ns < s.activated_ns - kAgeAllowanceNs) {
            ++off_clock;
            continue;
        }
        oldest = std::max(oldest, event.arrival_ns - event.timestamp_ns);
    }
    std::string measured = format("oldest %.3f ms", oldest / 1e6);
    if (off_clock > 0) measured += ", " + std::to_string(off_clock) + " off the boot clock";
    rows->push_back({"boot clock, event age",
                     handle,
                     s.name,
                     measured,
                     format("boot clock, %.0f ms", limit / 1e6),
                     off_clock == 0 && oldest <= limit,
                     {{"oldest_ms", oldest / 1e6},
                      {"off_clock_events", static_cast<double>(off_clock)},
                      {"limit_ms", limit / 1e6}}});
}

void firstReportRule(int handle, const SensorRecord& s, std::vector<CheckRow>* rows) {
    if (!s.on_change) return;
    if (s.events.empty()) {
        rows->push_back({"on-change report at activation",
                         handle,
                         s.name,
                         "no event",
                         "within 1000 ms",
                         false,
                         {{"after_ms", NAN}, {"limit_ms", kFirstReportNs / 1e6}}});
        return;
    }
    const int64_t after = s.events.front().arrival_ns - s.activated_ns;
    rows->push_back({"on-change report at activation",
                     handle,
                     s.name,
                     format("after %.3f ms", after / 1e6),
                     "within 1000 ms",
                     after <= kFirstReportNs,
                     {{"after_ms", after / 1e6}, {"limit_ms", kFirstReportNs / 1e6}}});
}

void duplicateRule(int handle, const SensorRecord& s, const SampleWrites& writes,
                   std::vector<CheckRow>* rows) {
    const long surplus = matchSamples(s.arrivals(), writes.of(handle)).unpaired_events;
    rows->push_back(noneAllowed("no sample delivered twice", handle, s.name, surplus,
                                " beyond the samples sent", "surplus_events"));
}

// A stale sample, one the module gave again when the kernel had dropped
// what came after it, or one made of what was left of a frame the kernel
// broke, comes from no sample that the kernel left whole for the reader.
// Counted beyond the events that no sample at all explains, which the rule
// above counts.
void completeSampleRule(int handle, const SensorRecord& s, const SampleWrites& writes,
                        std::vector<CheckRow>* rows) {
    const std::vector<int64_t> arrivals = s.arrivals();
    const long stale =
        std::max(0L, matchSamples(arrivals, writes.complete(handle)).unpaired_events -
                         matchSamples(arrivals, writes.of(handle)).unpaired_events);
    rows->push_back(noneAllowed("every sample sent complete", handle, s.name, stale,
                                " stale or from a broken frame", "stale_events"));
}

// After an overflow a module that does not read the axes back keeps the
// values from before it, and the kernel never sends an axis that holds
// still: every later event repeats what the kernel no longer holds. Each
// event is judged against what the kernel held from its sample's write to
// its arrival; markers (negative values) are no axis value.
void heldValueRule(int handle, const SensorRecord& s, const SampleWrites& writes,
                   std::vector<CheckRow>* rows) {
    if (!writes.holds(handle)) return;
    const SampleMatch match = matchSamples(s.arrivals(), writes.complete(handle));
    long stale = 0;
    const DeliveredEvent* first = nullptr;
    for (size_t i = 0; i < s.events.size(); ++i) {
        const DeliveredEvent& event = s.events[i];
        if (match.writes_ns[i] < 0 || event.values[0] < 0.0f) continue;
        if (writes.held(handle, event.values[0], match.writes_ns[i], event.arrival_ns)) continue;
        if (stale++ == 0) first = &event;
    }
    std::string measured = std::to_string(stale) + " not held";
    if (first != nullptr)
        measured += format(", first %g at %.3f s", first->values[0],
                           (first->arrival_ns - s.activated_ns) / 1e9);
    rows->push_back({"values the kernel holds",
                     handle,
                     s.name,
                     measured,
                     "none",
                     stale == 0,
                     {{"stale_held_values", static_cast<double>(stale)}}});
}

}  // namespace

std::vector<CheckRow> checkStream(const RunStatistics& statistics, const SampleWrites& writes) {
    std::vector<CheckRow> rows;
    const std::map<int, SensorRecord> sensors = statistics.sensors();
    const std::vector<Stall> stalls = statistics.stalls();
    for (const auto& [handle, s] : sensors) {
        if (s.name.empty()) continue;  // events of a sensor the service did not enable
        rateRule(handle, s, !stalls.empty(), &rows);
        gapRule(handle, s, stalls, &rows);
        orderRule(handle, s, &rows);
        ageRule(handle, s, &rows);
        firstReportRule(handle, s, &rows);
        duplicateRule(handle, s, writes, &rows);
        completeSampleRule(handle, s, writes, &rows);
        heldValueRule(handle, s, writes, &rows);
    }

    std::map<int, long> requested;
    for (const FlushCall& call : statistics.flushes()) ++requested[call.handle];
    const std::map<int, std::vector<int64_t>> completed = statistics.completions();
    std::set<int> flushed;
    for (const auto& entry : requested) flushed.insert(entry.first);
    for (const auto& entry : completed) flushed.insert(entry.first);
    for (int handle : flushed) {
        const long asked = requested.count(handle) ? requested.at(handle) : 0;
        const auto found = completed.find(handle);
        const long answered =
            found != completed.end() ? static_cast<long>(found->second.size()) : 0;
        const auto sensor = sensors.find(handle);
        rows.push_back({"one flush-complete per flush",
                        handle,
                        sensor != sensors.end() ? sensor->second.name : "",
                        std::to_string(answered) + " for " + std::to_string(asked) +
                            (asked == 1 ? " flush" : " flushes"),
                        std::to_string(asked),
                        answered == asked,
                        {{"completed_flushes", static_cast<double>(answered)},
                         {"requested_flushes", static_cast<double>(asked)}}});
    }

    const std::vector<int> bad = statistics.badPollResults();
    std::string measured =
        std::to_string(bad.size()) + " of " + std::to_string(statistics.pollCalls()) + " calls";
    if (!bad.empty()) measured += " (first " + std::to_string(bad.front()) + ")";
    rows.push_back({"poll returns events",
                    -1,
                    "",
                    measured,
                    "none 0 or below",
                    bad.empty(),
                    {{"bad_results", static_cast<double>(bad.size())},
                     {"calls", static_cast<double>(statistics.pollCalls())},
                     {"first_bad_result", bad.empty() ? NAN : static_cast<double>(bad.front())}}});
    return rows;
}

bool allPassed(const std::vector<CheckRow>& rows) {
    for (const CheckRow& row : rows) {
        if (!row.passed) return false;
    }
    return true;
}

std::string checkTable(const std::vector<CheckRow>& rows, bool wide) {
    std::string out;
    char line[320];
    long failed = 0;
    for (const CheckRow& row : rows) failed += row.passed ? 0 : 1;
    snprintf(line, sizeof(line), "Check against the stream rules of Android's sensor tests: %s\n",
             failed == 0 ? "every rule passed" : (std::to_string(failed) + " failed").c_str());
    out += line;
    // Within 100 columns the result comes first, where a long measure cannot
    // push it, and the summary's table above names the sensors.
    const auto put = [&](const std::string& rule, const std::string& handle,
                         const std::string& sensor, const std::string& measured,
                         const std::string& limit, const char* result) {
        if (wide)
            snprintf(line, sizeof(line), "  %-30s %6s  %-24s %-36s %-24s %s\n", rule.c_str(),
                     handle.c_str(), sensor.c_str(), measured.c_str(), limit.c_str(), result);
        else if (snprintf(line, sizeof(line), "  %-6s %-30s %6s  %-30s  %s\n", result, rule.c_str(),
                          handle.c_str(), measured.c_str(),
                          limit.c_str()) > static_cast<int>(kTextColumns) + 1)
            // A long measure puts its limit under the limit column.
            snprintf(line, sizeof(line), "  %-6s %-30s %6s  %s\n%80s%s\n", result, rule.c_str(),
                     handle.c_str(), measured.c_str(), "", limit.c_str());
        out += line;
    };
    put("rule", "handle", "sensor", "measured", "limit", "result");
    for (const CheckRow& row : rows)
        put(row.rule, row.handle >= 0 ? std::to_string(row.handle) : "all", row.sensor,
            row.measured, row.limit, row.passed ? "pass" : "FAIL");
    return wide ? out : fitColumns(out);
}

}  // namespace simulator

/*
 * Condenses a run's measures into a RunSummary and renders it as text for a person or as one JSON
 * object for a script. summarize fills the sensor rows, silent sensors, flushes, refusals and
 * heart rate from the statistics and the kernel's sample writes. Both renderers also read fields
 * that it leaves alone, such as the speed, real time, drops, log counts, files, expected events
 * and check rows, so those have to be set between summarizing and rendering. Rendering changes
 * nothing in the summary. Values that were not measured travel as a negative latency, a rate of 0
 * or a heart rate of 0, and come out as a dash, words or null.
 */
#include "tools/sensors-bio-sim/outputs/SummaryReport.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "drivers/base/sensor_constants.h"
#include "tools/sensors-bio-sim/outputs/EventFormat.h"
#include "tools/sensors-bio-sim/outputs/TextWidth.h"

namespace simulator {

namespace {

// A negative time stands for no latency and gives a dash; 1234567 ns gives "1.235 ms".
std::string milliseconds(int64_t ns) {
    if (ns < 0) return "-";
    char text[32];
    snprintf(text, sizeof(text), "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

// Six decimals of a millisecond keep the full nanoseconds, so 1234567 ns gives 1.234567. The unit
// is left to the key, and a negative time becomes null so that a script cannot take it for a
// measurement.
std::string jsonMs(int64_t ns) {
    if (ns < 0) return "null";
    char text[32];
    snprintf(text, sizeof(text), "%.6f", static_cast<double>(ns) / 1e6);
    return text;
}

// The pattern must take exactly one double, and its result has to fit 31 characters, as snprintf
// cuts what is longer. For JSON the value must be finite, since printf writes NaN and infinity as
// words that JSON does not know; summaryJson tests the check figures for that before it calls
// here.
std::string jsonDouble(double value, const char* pattern = "%.3f") {
    char text[32];
    snprintf(text, sizeof(text), pattern, value);
    return text;
}

// Adds up the counts while listing them. With 2 lines under E and "Sensors", then 1 under W and
// "Sensors", in a log named run.log, the result is "3 lines in run.log (E/Sensors 2, W/Sensors
// 1)". Without counts it is "0 lines in run.log", with no empty parentheses.
std::string logCountsText(const RunSummary& summary) {
    std::string text;
    long total = 0;
    for (const auto& [key, lines] : summary.log_counts) {
        text += (text.empty() ? "" : ", ") + std::string(1, key.first) + "/" + key.second + " " +
                std::to_string(lines);
        total += lines;
    }
    return std::to_string(total) + " line" + (total == 1 ? "" : "s") + " in " + summary.log_name +
           (text.empty() ? "" : " (" + text + ")");
}

}  // namespace

namespace {

// The sensors the service ran that gave no sample, each with the reason the
// run shows: the PPG front end serves one mode at a time, and the module
// runs the mode of the sensor enabled last.
std::vector<std::string> silentSensors(const std::map<int, SensorRecord>& sensors) {
    std::vector<std::string> silent;
    for (const auto& [handle, record] : sensors) {
        // A record without a name belongs to a sensor the service did not enable, so its silence
        // needs no explanation.
        if (record.name.empty() || !record.events.empty()) continue;
        std::string line =
            std::to_string(handle) + " (" + record.name + ") gave no sample while active";
        // Looks for the PPG sensor to blame: one that did give events, was activated after this
        // one and, among several such, was activated last. If sensors activated at 2 s and 3 s
        // both gave events, a silent one from 1 s names the one from 3 s. Equal activation times
        // do not count as later, and -1 means that none was found.
        int later = -1;
        for (const auto& [other, running] : sensors) {
            if (other != handle && isHrmHandle(other) && !running.events.empty() &&
                running.activated_ns > record.activated_ns &&
                (later < 0 || running.activated_ns > sensors.at(later).activated_ns))
                later = other;
        }
        // The search above does not look at what kind of sensor the silent one is, so that is
        // tested here; otherwise a silent proximity sensor could be blamed on the PPG mode. The
        // mode takes precedence over a marker as the reason, and with neither the line stays
        // without one.
        if (isHrmHandle(handle) && later >= 0) {
            line += ": the PPG front end runs one mode at a time, and the module ran that of " +
                    std::to_string(later) + " (" + sensors.at(later).name + "), enabled after it";
        } else if (!record.markers.empty()) {
            line += ": the module sent the ambient-stop marker";
        }
        silent.push_back(line);
    }
    return silent;
}

}  // namespace

// Builds the part of the summary that follows from the statistics and the writes alone. The fields
// that neither of them holds keep their initial values.
RunSummary summarize(const RunStatistics& statistics, const SampleWrites& writes, double seconds) {
    RunSummary summary;
    summary.seconds = seconds;
    for (const auto& [handle, record] : statistics.sensors()) {
        // Pairs events only with samples the kernel left complete. A stale event or one from a
        // broken frame therefore adds no latency, yet still counts among the events, and the
        // difference between the two counts is what sensorRows reports.
        const SampleMatch match = matchSamples(record.arrivals(), writes.complete(handle));
        // The braces fill the fields by position, so this order has to follow their declaration. A
        // requested rate of 0 stands for an on-change sensor or an unknown period, which also
        // avoids dividing by zero; a period of 40000000 ns gives 25 Hz.
        summary.sensors.push_back(
            {handle, record.name.empty() ? "handle " + std::to_string(handle) : record.name,
             static_cast<long>(record.events.size()), static_cast<long>(record.markers.size()),
             record.measuredHz(),
             record.on_change || record.period_ns <= 0 ? 0.0 : 1e9 / record.period_ns,
             percentiles(match.latencies_ns), static_cast<long>(match.latencies_ns.size())});
    }
    summary.silent = silentSensors(statistics.sensors());
    summary.flush_requests = statistics.flushRequests();
    summary.flush_completions = statistics.flushCompletions();
    summary.refusals = statistics.refusals();
    const std::vector<PpgPoint> ppg = statistics.rawPpg();
    // The sample count is kept even if no pulse is found, because summaryText needs it to tell a
    // run without raw PPG from one whose signal was unusable.
    summary.ppg_samples = ppg.size();
    const Pulse pulse = findPulse(ppg);
    summary.heart_rate_bpm = pulse.bpm;
    summary.heart_rate_lowest_bpm = pulse.lowest_bpm;
    summary.heart_rate_highest_bpm = pulse.highest_bpm;
    summary.pulse_seconds = pulse.seconds;
    return summary;
}

// Speed 0 means as fast as possible, so it gets a word in place of its number.
std::string speedName(int speed) {
    return speed == 0 ? "max" : std::to_string(speed);
}

// Expects a heart rate that was found; summaryText tests for that first. The range appears only
// when the highest rate is more than 5 % above the lowest: 60 to 62 bpm gives the mean alone, 60
// to 66 bpm gives the mean and both ends.
std::string heartRateText(const RunSummary& summary) {
    char text[96];
    // A change of less than the few percent a resting pulse swings by is not named.
    if (summary.heart_rate_highest_bpm > 1.05 * summary.heart_rate_lowest_bpm)
        snprintf(text, sizeof(text), "%.1f bpm (mean; %.1f to %.1f bpm)", summary.heart_rate_bpm,
                 summary.heart_rate_lowest_bpm, summary.heart_rate_highest_bpm);
    else
        snprintf(text, sizeof(text), "%.1f bpm", summary.heart_rate_bpm);
    return text;
}

namespace {

// A row per sensor; within 100 columns the latencies' unit goes in the
// heading.
std::string sensorRows(const RunSummary& summary, bool wide) {
    std::string text;
    char line[320];
    // Heading and row formats come in pairs whose column widths must stay equal, or the titles
    // shift away from their numbers. The narrow pair adds up to 94 columns and the wide one to
    // 108, as long as a name fits its 24 characters; a longer one is not cut and pushes the rest
    // to the right.
    const char* const heading = wide ? "  %6s  %-24s %8s %9s %12s %15s %12s %12s\n"
                                     : "  %6s  %-24s %7s %8s %12s %9s %9s %9s\n";
    const char* const row = wide ? "  %6d  %-24s %8ld %9.1f %12s %15s %12s %12s\n"
                                 : "  %6d  %-24s %7ld %8.1f %12s %9s %9s %9s\n";
    snprintf(line, sizeof(line), heading, "handle", "sensor", "events", "rate Hz", "requested Hz",
             wide ? "latency median" : "median ms", wide ? "latency p99" : "p99 ms",
             wide ? "latency max" : "max ms");
    text += line;
    // The narrow table prints the bare number because its heading already carries the unit.
    const auto latency = [wide](int64_t ns) {
        return wide ? milliseconds(ns) : ns < 0 ? "-" : jsonDouble(static_cast<double>(ns) / 1e6);
    };
    for (const SensorSummary& s : summary.sensors) {
        const std::string requested =
            s.requested_hz > 0 ? jsonDouble(s.requested_hz, "%.1f") : "on change";
        snprintf(line, sizeof(line), row, s.handle, s.name.c_str(), s.events, s.rate_hz,
                 requested.c_str(), latency(s.latency.median_ns).c_str(),
                 latency(s.latency.p99_ns).c_str(), latency(s.latency.max_ns).c_str());
        text += line;
        // With 100 events of which 97 were paired with a complete sample, this reports 3 of 100.
        // Those 3 have no share in the latencies of the row above.
        if (s.timed < s.events) {
            snprintf(line, sizeof(line),
                     "          %ld of its %ld events came from no sample the kernel sent\n",
                     s.events - s.timed, s.events);
            text += line;
        }
        // Markers are counted apart from the events, so they need a line of their own.
        if (s.markers > 0) {
            snprintf(line, sizeof(line), "          and %ld ambient-stop marker%s\n", s.markers,
                     s.markers == 1 ? "" : "s");
            text += line;
        }
    }
    return text;
}

}  // namespace

// Lines of bounded length go through the fixed buffer, which snprintf cuts at 319 characters. Text
// of open length, such as silent reasons, logged reasons and paths, is appended to the string
// directly.
std::string summaryText(const RunSummary& summary, bool wide) {
    std::string text;
    char line[320];
    // Only speed 1 runs in real time. At other speeds, 0 included, the seconds are virtual and the
    // real ones are shown beside them: 60 s in 2 s real gives 30.0. The test for a positive real
    // time keeps an unset one from dividing by zero.
    if (summary.speed == 1)
        snprintf(line, sizeof(line), "Summary after %.2f s\n", summary.seconds);
    else
        snprintf(line, sizeof(line),
                 "Summary after %.2f s of virtual time, %.2f s real (--speed %s, %.1f virtual "
                 "seconds per real second)\n",
                 summary.seconds, summary.real_seconds, speedName(summary.speed).c_str(),
                 summary.real_seconds > 0 ? summary.seconds / summary.real_seconds : 0.0);
    text += line;
    text += sensorRows(summary, wide);
    if (summary.speed == 1)
        text +=
            "  latency: from the simulated kernel's write of a sample to its event at the "
            "service; most of it is the simulated kernel's transport (umockdev's emulated reads, "
            "socket round trips for each record), not the module\n";
    else
        text +=
            "  latency: from the simulated kernel's write of a sample to its event at the "
            "service, in virtual time, which stands still while the module and the phone work: "
            "only the module's own waits (sleeps, polls) count, not the host's\n";
    snprintf(line, sizeof(line), "  flush: %ld requested, %ld completed\n", summary.flush_requests,
             summary.flush_completions);
    text += line;
    // Remembers whether a device had a line, so that the "none" line cannot contradict it.
    bool dropped = false;
    for (const DeviceDrops& d : summary.drops) {
        if (d.kernel_dropped_frames == 0 && d.module_discarded_frames == 0) continue;
        const auto plural = [](unsigned long long n) { return n == 1 ? "" : "s"; };
        snprintf(line, sizeof(line),
                 "  %s: %llu sample%s dropped by the kernel (%llu frame%s), %ld frame%s discarded "
                 "by the module\n",
                 d.device.c_str(), static_cast<unsigned long long>(d.kernel_dropped_samples),
                 plural(d.kernel_dropped_samples),
                 static_cast<unsigned long long>(d.kernel_dropped_frames),
                 plural(d.kernel_dropped_frames), d.module_discarded_frames,
                 plural(static_cast<unsigned long long>(d.module_discarded_frames)));
        text += line;
        dropped = true;
    }
    // An empty list means that no drop counts were supplied, and then nothing is claimed about
    // drops.
    if (!dropped && !summary.drops.empty()) text += "  drops: none by the kernel or the module\n";
    for (const std::string& silent : summary.silent) text += "  silent: " + silent + "\n";
    // The line is put together in pieces and gets its newline last, because the logged reason is
    // optional.
    for (const Refusal& refusal : summary.refusals) {
        snprintf(line, sizeof(line), "  refused: %s(%d), the module returned %s",
                 refusal.operation.c_str(), refusal.handle, moduleResult(refusal.result).c_str());
        text += line;
        if (!refusal.reason.empty()) text += "; it logged \"" + refusal.reason + "\"";
        text += "\n";
    }
    // The order of these cases matters. A run without samples also has too few seconds of pulse,
    // so it must be caught before that test, and only a signal that was long enough reaches the
    // last case, where no beat period was found.
    if (summary.heart_rate_bpm > 0) {
        snprintf(line, sizeof(line),
                 "  heart rate: %s from %.1f s of steady pulse in %zu raw PPG samples (%s)\n",
                 heartRateText(summary).c_str(), summary.pulse_seconds, summary.ppg_samples,
                 summary.heart_rate_source.c_str());
    } else if (summary.ppg_samples == 0) {
        snprintf(line, sizeof(line), "  heart rate: no raw PPG events\n");
    } else if (summary.pulse_seconds < kMinimumSeconds) {
        snprintf(line, sizeof(line),
                 "  heart rate: not found in %zu raw PPG samples (%.1f s of steady pulse, needs "
                 "%.1f s)\n",
                 summary.ppg_samples, summary.pulse_seconds, kMinimumSeconds);
    } else {
        snprintf(line, sizeof(line),
                 "  heart rate: not found in %zu raw PPG samples (%.1f s of steady signal, but no "
                 "beat period repeats in it)\n",
                 summary.ppg_samples, summary.pulse_seconds);
    }
    text += line;
    text += "  log: " + logCountsText(summary) + "\n";
    if (summary.log_first_reads > 0) {
        snprintf(line, sizeof(line),
                 "  log: and %ld E/Sensors \"readEvents nb = 0\" line%s, not counted above: the "
                 "module's first read of a sample before its frame ends, logged at error "
                 "priority by design, not an error\n",
                 summary.log_first_reads, summary.log_first_reads == 1 ? "" : "s");
        text += line;
    }
    for (const auto& [what, path] : summary.files) text += "  " + what + ": " + path + "\n";
    // An empty file name means that no comparison was asked for; an empty difference means that
    // the events matched.
    if (!summary.expect_file.empty()) {
        text +=
            "  expect: " +
            (summary.expect_difference.empty()
                 ? "the " + std::to_string(summary.expect_events) + " events of " +
                       summary.expect_file + " came, every one as stored"
                 : "not the events of " + summary.expect_file + ": " + summary.expect_difference) +
            "\n";
    }
    // The flag is needed because an empty list of rows has no failures and would read as a pass
    // when no check was made.
    if (summary.checked) {
        long failed = 0;
        for (const CheckRow& row : summary.check) failed += row.passed ? 0 : 1;
        text +=
            "  check: " +
            (failed == 0 ? std::string("every rule passed") : std::to_string(failed) + " failed") +
            "\n";
    }
    // The narrow table already fits, but sentences such as the latency note do not, so the whole
    // text passes through fitColumns at the end.
    return wide ? text : fitColumns(text);
}

// Writes a single object with a newline after it. The keys "speed", "real_duration_s", "expect"
// and "check" appear only when they apply, so a script has to treat them as optional; other values
// that were not measured stay present as null.
std::string summaryJson(const RunSummary& summary) {
    std::string json = "{\"duration_s\":" + jsonDouble(summary.seconds);
    if (summary.speed != 1)
        json += ",\"speed\":" + std::to_string(summary.speed) +
                ",\"real_duration_s\":" + jsonDouble(summary.real_seconds);
    json += ",\"sensors\":[";
    for (size_t i = 0; i < summary.sensors.size(); ++i) {
        const SensorSummary& s = summary.sensors[i];
        json +=
            std::string(i ? "," : "") + "{\"handle\":" + std::to_string(s.handle) +
            ",\"name\":" + jsonString(s.name) + ",\"events\":" + std::to_string(s.events) +
            ",\"markers\":" + std::to_string(s.markers) + ",\"rate_hz\":" + jsonDouble(s.rate_hz) +
            ",\"requested_hz\":" + (s.requested_hz > 0 ? jsonDouble(s.requested_hz) : "null") +
            ",\"timed_events\":" + std::to_string(s.timed) +
            ",\"latency_ms\":{\"median\":" + jsonMs(s.latency.median_ns) +
            ",\"p99\":" + jsonMs(s.latency.p99_ns) + ",\"max\":" + jsonMs(s.latency.max_ns) + "}}";
    }
    json += "],\"flushes\":{\"requested\":" + std::to_string(summary.flush_requests) +
            ",\"completed\":" + std::to_string(summary.flush_completions) + "},\"drops\":[";
    for (size_t i = 0; i < summary.drops.size(); ++i) {
        const DeviceDrops& d = summary.drops[i];
        json += std::string(i ? "," : "") + "{\"device\":" + jsonString(d.device) +
                ",\"kernel_dropped_frames\":" + std::to_string(d.kernel_dropped_frames) +
                ",\"kernel_dropped_samples\":" + std::to_string(d.kernel_dropped_samples) +
                ",\"module_discarded_frames\":" + std::to_string(d.module_discarded_frames) + "}";
    }
    json += "],\"refusals\":[";
    for (size_t i = 0; i < summary.refusals.size(); ++i) {
        const Refusal& r = summary.refusals[i];
        // A result of -1 is taken as a plain failure, although it equals -EPERM, so only results
        // below it are looked up as errno numbers: -22 gives "EINVAL" on Linux. strerrorname_np
        // returns null for a number it does not know, which leaves the errno null while the raw
        // result is still written.
        const char* name = r.result < -1 ? strerrorname_np(-r.result) : nullptr;
        json += std::string(i ? "," : "") + "{\"operation\":" + jsonString(r.operation) +
                ",\"handle\":" + std::to_string(r.handle) +
                ",\"result\":" + std::to_string(r.result) +
                ",\"errno\":" + (name ? jsonString(name) : "null") +
                ",\"reason\":" + (r.reason.empty() ? "null" : jsonString(r.reason)) + "}";
    }
    // The three rates become null together when no heart rate was found. The sample count and the
    // seconds of steady pulse are written regardless, since they show why.
    json +=
        "],\"heart_rate\":{\"bpm\":" +
        (summary.heart_rate_bpm > 0 ? jsonDouble(summary.heart_rate_bpm, "%.1f") : "null") +
        ",\"samples\":" + std::to_string(summary.ppg_samples) + ",\"lowest_bpm\":" +
        (summary.heart_rate_bpm > 0 ? jsonDouble(summary.heart_rate_lowest_bpm, "%.1f") : "null") +
        ",\"highest_bpm\":" +
        (summary.heart_rate_bpm > 0 ? jsonDouble(summary.heart_rate_highest_bpm, "%.1f") : "null") +
        ",\"pulse_s\":" + jsonDouble(summary.pulse_seconds, "%.2f") +
        ",\"source\":" + jsonString(summary.heart_rate_source) + "}";
    json += ",\"silent\":[";
    for (size_t i = 0; i < summary.silent.size(); ++i)
        json += std::string(i ? "," : "") + jsonString(summary.silent[i]);
    json += "]";
    json += ",\"log\":{\"file\":" + jsonString(summary.log_name) + ",\"lines\":{";
    // These loops have no index, so a flag decides about the comma; it is set again before the
    // files.
    bool first = true;
    for (const auto& [key, lines] : summary.log_counts) {
        json += std::string(first ? "" : ",") +
                jsonString(std::string(1, key.first) + "/" + key.second) + ":" +
                std::to_string(lines);
        first = false;
    }
    json += "},\"first_read_lines\":" + std::to_string(summary.log_first_reads) + "},\"files\":[";
    first = true;
    for (const auto& [what, path] : summary.files) {
        json += std::string(first ? "" : ",") + "{\"kind\":" + jsonString(what) +
                ",\"path\":" + jsonString(path) + "}";
        first = false;
    }
    json += "]";
    if (!summary.expect_file.empty()) {
        json +=
            ",\"expect\":{\"file\":" + jsonString(summary.expect_file) +
            ",\"events\":" + std::to_string(summary.expect_events) +
            ",\"passed\":" + (summary.expect_difference.empty() ? "true" : "false") +
            ",\"difference\":" +
            (summary.expect_difference.empty() ? "null" : jsonString(summary.expect_difference)) +
            "}";
    }
    // As in the text, the key is left out when no check was made, because allPassed returns true
    // for an empty list.
    if (summary.checked) {
        json +=
            ",\"check\":{\"passed\":" + std::string(allPassed(summary.check) ? "true" : "false") +
            ",\"rules\":[";
        for (size_t i = 0; i < summary.check.size(); ++i) {
            const CheckRow& row = summary.check[i];
            // The handle -1 of a rule about the whole run becomes null, so that it cannot be
            // mistaken for a sensor.
            json += std::string(i ? "," : "") + "{\"rule\":" + jsonString(row.rule) +
                    ",\"handle\":" + (row.handle >= 0 ? std::to_string(row.handle) : "null") +
                    ",\"sensor\":" + jsonString(row.sensor);
            // The figures become members of the rule's own object. Their keys are written
            // unescaped, so they must be plain and differ from "rule", "handle", "sensor" and
            // "passed". NaN, as for the first gap of a stream without gaps, becomes null. Ten
            // significant digits keep counts whole: 123456 stays 123456.
            for (const CheckFigure& figure : row.figures)
                json += ",\"" + figure.key + "\":" +
                        (isfinite(figure.value) ? jsonDouble(figure.value, "%.10g") : "null");
            json += std::string(",\"passed\":") + (row.passed ? "true" : "false") + "}";
        }
        json += "]}";
    }
    return json + "}\n";
}

}  // namespace simulator

// The closing summary of a run, as text for a person and as one JSON
// document for a script.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"
#include "tools/sensors-bio-sim/outputs/ModuleDrops.h"
#include "tools/sensors-bio-sim/outputs/StreamCheck.h"

namespace simulator {

struct SensorSummary {
    int handle;
    std::string name;
    long events;
    long markers;
    double rate_hz;
    double requested_hz;  // 0: on change
    Percentiles latency;
    long timed;
};

struct RunSummary {
    // On the phone's clock: virtual time under a --speed other than 1.
    double seconds = 0.0;
    // 1: the real clock; kMaxSpeed (0) for max.
    int speed = 1;
    // The run's real duration, under a virtual clock.
    double real_seconds = 0.0;
    // The PPG chip the phone names.
    std::string chip;
    std::vector<SensorSummary> sensors;
    long flush_requests = 0;
    long flush_completions = 0;
    // One per input device.
    std::vector<DeviceDrops> drops;
    std::vector<Refusal> refusals;
    // "3 (MAX86907) gave no sample while active: why", per silent sensor.
    std::vector<std::string> silent;
    double heart_rate_bpm = -1.0;
    // Where the rate changed, the lowest and highest of its stretches.
    double heart_rate_lowest_bpm = -1.0;
    double heart_rate_highest_bpm = -1.0;
    // How long the raw PPG carried a steady pulse, which the rate comes from.
    double pulse_seconds = 0.0;
    size_t ppg_samples = 0;
    std::string heart_rate_source;
    std::string log_name;
    std::map<std::pair<char, std::string>, long> log_counts;
    long log_first_reads = 0;
    bool checked = false;
    std::vector<CheckRow> check;
    // --expect's file, the events held against it and the first
    // difference (empty when they matched); no file without --expect.
    std::string expect_file;
    size_t expect_events = 0;
    std::string expect_difference;
    // What else the run wrote, e.g. {"recording", "run-hrm_sensor.evemu"}.
    std::vector<std::pair<std::string, std::string>> files;
};

// Every event of a sensor is timed against the sample write it came from.
RunSummary summarize(const RunStatistics& statistics, const SampleWrites& writes, double seconds);

// "max" or the factor, as --speed takes it.
std::string speedName(int speed);
// "72.2 bpm", or with the range a changing pulse spanned.
std::string heartRateText(const RunSummary& summary);

// Within 100 columns, or wide: a line per row or remark.
std::string summaryText(const RunSummary& summary, bool wide);
std::string summaryJson(const RunSummary& summary);

}  // namespace simulator

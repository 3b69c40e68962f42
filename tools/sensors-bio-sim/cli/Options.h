// What the command line asks of a run, with the defaults of an option not
// given.
#pragma once

#include <string>
#include <vector>

namespace simulator {

// The longest --duration and --flush-every.
constexpr double kMaxRunSeconds = 86400;

enum class OutputFormat { kLive, kCsv, kJsonl };
// evemu: one file per input device; getevent: one file for all, as
// Android's `getevent -lt` prints them.
enum class RecordFormat { kEvemu, kGetevent };

// --speed max.
constexpr int kMaxSpeed = 0;

// --chip none: a phone whose kernel names no PPG chip.
constexpr char kNoChip[] = "none";

// One --replay: a recording and the input device it plays into.
struct ReplaySource {
    std::string file;
    // Empty: the recording's own "N:" line.
    std::string device;
};

struct Options {
    // Empty: sensors.bio.so beside the program.
    std::string module_path;
    // One of sim::PpgChip's, or kNoChip.
    std::string chip = "MAX86907";
    double heart_rate_bpm = 72.0;
    int flicker_hz = 100;
    // Handles or names, resolved against the module's sensor list.
    std::vector<std::string> sensors = {"3", "11"};
    // Set by --sensors. The defaults are taken only where the list has them,
    // so a grip-only phone streams its grip sensor.
    bool sensors_named = false;
    // 0: each sensor's own fastest period (minDelay), 100 ms when it has none.
    // At least 1 ms: faster, the simulated kernel outruns any reader.
    double period_ms = 0.0;
    // As the sensor service does: the period kept within the sensor's
    // minDelay and maxDelay.
    bool clamp_period = true;
    // The maximum report latency handed to batch; 0: none, every sample at
    // once.
    double max_latency_ms = 0.0;
    // 0: no flushes.
    double flush_every_s = 0.0;
    // 0: the service polls without a stall.
    int stall_ms = 0;
    double duration_s = 5.0;
    // Without --duration a run with replays ends when the last one has.
    bool duration_given = false;
    OutputFormat format = OutputFormat::kLive;
    int lines_per_second = 10;
    // The sensor list, the summary and the check table a line per row,
    // every field shown, however wide; else within 100 columns.
    bool wide = false;
    std::vector<ReplaySource> replays;
    // -1: "ro.debug_level" left as the environment has it.
    int debug_level = -1;
    bool list_only = false;
    // Empty: the default place (defaultLogPath); "-": standard error.
    std::string log_path;
    // ANDROID_LOG_TAGS syntax; empty: the environment's, else every line.
    std::string log_tags;
    bool trace_kernel = false;
    // Base name of the evemu recordings, one per input device, or the
    // getevent log.
    std::string record_path;
    RecordFormat record_format = RecordFormat::kEvemu;
    // A stored --format jsonl run whose sensor events this one must repeat.
    std::string expect_path;
    // A timeline for the synthetic kernel; empty: the default scenario.
    std::string scenario_path;
    bool check = false;
    std::string summary_json_path;
    std::string plot_path;
    // Stands in for /data, with the kernel's hrm_debug switch on.
    std::string capture_dir;
    // 1: the real clock. Else the phone's virtual clock runs this many
    // times faster than the real one, kMaxSpeed as fast as the module keeps
    // up with (sim/VirtualClock.h).
    int speed = 1;
    // With a virtual clock, --expect holds the values alone, as at speed 1.
    bool expect_values_only = false;
};

}  // namespace simulator

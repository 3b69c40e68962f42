// The simulator's command line.
#pragma once

#include <string>
#include <vector>

namespace simulator {

enum class OutputFormat { kLive, kCsv, kJsonl };

struct Options {
    // Empty: sensors.bio.so beside the program.
    std::string module_path;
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
    // 0: no flushes.
    double flush_every_s = 0.0;
    double duration_s = 5.0;
    OutputFormat format = OutputFormat::kLive;
    int lines_per_second = 10;
    std::string replay_file;
    // Empty: the recording's own "N:" line.
    std::string replay_device;
    // -1: "ro.debug_level" left as the environment has it.
    int debug_level = -1;
};

enum class ParseResult { kRun, kHelp, kUsageError };

// Fills *options from argv; on kUsageError *error says what was wrong.
ParseResult parseArguments(int argc, char** argv, Options* options, std::string* error);

const char* usageText();

// The value "ro.debug_level" takes for --debug-level 0, 1 or 2.
const char* debugLevelProperty(int level);

// hrm_sensor, grip_sensor or meta_event.
bool isReplayDevice(const std::string& name);

}  // namespace simulator

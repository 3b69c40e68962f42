// The simulator's command line: its options read and checked.
#pragma once

#include <string>

#include "tools/sensors-bio-sim/cli/Options.h"

namespace simulator {

enum class ParseResult { kRun, kHelp, kVersion, kUsageError };

// Fills *options from argv; on kUsageError *error says what was wrong.
ParseResult parseArguments(int argc, char** argv, Options* options, std::string* error);

// The value "ro.debug_level" takes for --debug-level 0, 1 or 2.
const char* debugLevelProperty(int level);

// hrm_sensor, grip_sensor or meta_event.
bool isReplayDevice(const std::string& name);

// Whether text is a filter in ANDROID_LOG_TAGS syntax ("tag:P" entries,
// P one of V D I W E F S, "*" for every other tag).
bool isLogFilter(const std::string& text);

}  // namespace simulator

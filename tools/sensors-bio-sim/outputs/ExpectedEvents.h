// --expect: the sensor events of a stored --format jsonl run, held against
// this run's by handle and values (timestamps differ from run to run).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/sensors-bio-sim/measures/RunStatistics.h"

namespace simulator {

constexpr int kExpectFailedStatus = 4;

// Each handle's samples in the order they came; flush completions, status
// markers and kernel records are left out, as the run's statistics leave
// them out.
using ExpectedEvents = std::map<int, std::vector<std::vector<float>>>;

// False with the line and what was wrong in *error.
bool loadExpectedEvents(const std::string& path, ExpectedEvents* out, std::string* error);

// Empty when every handle delivered the expected samples, else the first
// difference: "handle 3 (MAX86907) event 57: expected [...], got [...]".
std::string firstDifference(const ExpectedEvents& expected,
                            const std::map<int, SensorRecord>& delivered);

}  // namespace simulator

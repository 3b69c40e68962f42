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

// The same samples' timestamps, which a run on the virtual clock repeats.
using ExpectedTimes = std::map<int, std::vector<int64_t>>;

// False with the line and what was wrong in *error; `times`, when given,
// gets the timestamps.
bool loadExpectedEvents(const std::string& path, ExpectedEvents* out, std::string* error,
                        ExpectedTimes* times = nullptr);

// Empty when every handle delivered the expected samples, else the first
// difference: "handle 3 (MAX86907) event 57: expected [...], got [...]".
std::string firstDifference(const ExpectedEvents& expected,
                            const std::map<int, SensorRecord>& delivered);
// The same for the timestamps of the events that firstDifference matched:
// "handle 3 (MAX86907) event 57: expected timestamp T, got U".
std::string firstTimeDifference(const ExpectedTimes& expected,
                                const std::map<int, SensorRecord>& delivered);

}  // namespace simulator

// The run judged by the stream rules of Android's sensor tests (CTS):
// rates, timestamps, event age, flush answers, on-change reports, samples
// delivered twice and poll results, rule by rule and sensor by sensor.
#pragma once

#include <string>
#include <vector>

#include "tools/sensors-bio-sim/RunStatistics.h"
#include "tools/sensors-bio-sim/SampleWrites.h"

namespace simulator {

struct CheckRow {
    std::string rule;
    int handle;  // -1: the whole run
    std::string sensor;
    std::string measured;
    std::string limit;
    bool passed;
};

std::vector<CheckRow> checkStream(const RunStatistics& statistics, const SampleWrites& writes);
bool allPassed(const std::vector<CheckRow>& rows);
std::string checkTable(const std::vector<CheckRow>& rows);

}  // namespace simulator

// The run judged by the stream rules of Android's sensor tests (CTS):
// rates, timestamps, event age, flush answers, on-change reports, samples
// delivered twice and poll results, rule by rule and sensor by sensor.
#pragma once

#include <string>
#include <vector>

#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"

namespace simulator {

// A number of a check row for a script, its unit in its key ("measured_hz").
// NaN: not measured.
struct CheckFigure {
    std::string key;
    double value;
};

struct CheckRow {
    std::string rule;
    int handle;  // -1: the whole run
    std::string sensor;
    // As the table shows them.
    std::string measured;
    std::string limit;
    bool passed;
    // The measured figures and limits as numbers.
    std::vector<CheckFigure> figures;
};

std::vector<CheckRow> checkStream(const RunStatistics& statistics, const SampleWrites& writes);
bool allPassed(const std::vector<CheckRow>& rows);
// Within 100 columns, or wide: with the sensors' names, a line per row.
std::string checkTable(const std::vector<CheckRow>& rows, bool wide);

}  // namespace simulator

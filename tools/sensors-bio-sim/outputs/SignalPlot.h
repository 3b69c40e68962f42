// One SVG page of a run for a person to read values from: a header with the
// chip and each sensor's periods and latency, then a panel per active
// sensor (raw PPG IR and red on two axes in ADC counts with its beats and
// heart rate, LED IR, LED RED, ambient light with flicker and status
// markers, proximity against its threshold, the grip state; the inactive
// ones named on one line) and the flush requests and completions, on one
// time axis.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/outputs/SummaryReport.h"
#include "tools/sensors-bio-sim/phone/KernelDrivers.h"

namespace simulator {

std::string plotSvg(const RunStatistics& statistics, const std::vector<ProximityReading>& proximity,
                    int32_t prox_threshold, const RunSummary& summary, int64_t start_ns);

}  // namespace simulator

// The files of --record: one evemu recording per input device that was
// sent anything, or one getevent log of all.
#pragma once

#include <string>

#include "tools/sensors-bio-sim/cli/Options.h"
#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/outputs/SummaryReport.h"
#include "tools/sensors-bio-sim/phone/KernelDrivers.h"

namespace simulator {

// Where --record puts the recording of a device: FILE-hrm_sensor.evemu for
// FILE or FILE.evemu.
std::string recordingPath(const std::string& base, const std::string& device);

// The evemu files are timed from the run's first frame, so they replay in
// step. Each file written is named in the summary; false when one failed,
// which is said on standard error.
bool writeRecordings(const Options& options, const KernelDrivers& kernel,
                     const RunStatistics& statistics, RunSummary* summary);

}  // namespace simulator

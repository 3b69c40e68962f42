// One run of the simulator: the service's side of the module on the
// simulated phone, from the sensor list to the summary.
#pragma once

#include "sim/EvemuReplay.h"
#include "tools/sensors-bio-sim/ArgumentParser.h"

namespace simulator {

// The exit status: 0 after a run, 1 when the module fails, 2 for a sensor
// the module does not list. replay is null without --replay; replay_device
// is then ignored.
int runSession(const Options& options, const sim::EvemuRecording* replay,
               const std::string& replay_device);

}  // namespace simulator

// One run of the simulator: the service's side of the module on the
// simulated phone, from the sensor list to the summary and the reports.
#pragma once

#include <vector>

#include "tools/sensors-bio-sim/cli/Options.h"
#include "tools/sensors-bio-sim/phone/KernelDrivers.h"

namespace simulator {

constexpr int kCheckFailedStatus = 3;

// The exit status: 0 after a run, 1 when the module fails or an output
// cannot be written, 2 for a sensor the module does not list or an output
// that cannot be written or names an input or another output, 3 when
// --check finds a rule broken, 4 when the events are not those of --expect.
// *stop_signal: the signal that stopped the run, which the process is to end
// by once it has cleaned up; 0 if none.
int runSession(const Options& options, const std::vector<Replay>& replays, int* stop_signal);

}  // namespace simulator

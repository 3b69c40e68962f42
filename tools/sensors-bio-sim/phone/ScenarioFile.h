// --scenario: the timeline that drives the synthetic kernel (sim/Scenario.h
// and the manual page give its lines).
#pragma once

#include <string>

#include "sim/Scenario.h"

namespace simulator {

// The scenario in the file, or with an empty path the default run's, which
// is built into the program; false with a line "FILE:LINE: expected ..." in
// *error for each bad line, up to 20, then how many more.
bool loadScenario(const std::string& path, sim::Scenario* out, std::string* error);

}  // namespace simulator

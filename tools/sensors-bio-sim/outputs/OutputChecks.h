// What is checked of the run's outputs before the phone is made, so that a
// run that cannot keep its results does not start.
#pragma once

#include <string>

#include "tools/sensors-bio-sim/cli/Options.h"

namespace simulator {

// True, with the reason, when an output would overwrite an input or another
// output, under any name.
bool outputsClash(const Options& options, std::string* error);

// Whether the run's output files can be written; each is named as it was
// given. Nothing is made, so a run that does not start leaves nothing
// behind.
bool outputsWritable(const Options& options, std::string* error);

// A closed standard output would hand its number to the next file opened
// (the preload's own, after the restart): its number is then taken by
// /dev/null opened for reading, so every write to it fails as to a closed
// descriptor (EBADF).
void keepStandardOutputNumber();

}  // namespace simulator

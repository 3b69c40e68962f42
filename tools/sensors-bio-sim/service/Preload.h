// The simulated phone needs umockdev's preload library in the process from
// its start, and the module finds the flicker libraries only through the
// loader's search path; both are set up by executing the program anew.
#pragma once

namespace simulator {

// Returns when the process runs under the preload (whoever preloaded it
// also gives the flicker libraries' directories); otherwise executes the
// program again with both and returns only if that fails (false, after a
// message on standard error).
bool ensurePreloaded(char** argv);

}  // namespace simulator

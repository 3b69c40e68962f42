// Removes a directory with everything in it, links not followed: a
// testbed, a sandbox or a run's capture directory.
#pragma once

#include <string>

namespace sim {

// False when something could not be removed; safe to call from a thread
// while others still run.
bool removeTree(const std::string& path);

}  // namespace sim

// The paths that sensors.bio.so opens: the test program defines open,
// open64 and opendir, which the module loaded into it reaches before the C
// library's (and umockdev's wrappers, which each hands the call on to).
#pragma once

#include <set>
#include <string>

namespace device {

// Every path the module asked for since the last call, as it asked for it.
std::set<std::string> takeOpenedPaths();

}  // namespace device

// The paths that sensors.bio.so opens: the test program defines open,
// open64 and opendir, which the module loaded into it reaches before the C
// library's (and umockdev's wrappers, which each hands the call on to).
#pragma once

#include <map>
#include <string>

namespace device {

struct OpenedPath {
    // Whether some open asked to write it.
    bool for_writing = false;
    // Whether some open or opendir of it failed with EACCES.
    bool refused = false;
};

// Every path the module asked for since the last call, as it asked for it.
std::map<std::string, OpenedPath> takeOpenedPaths();

}  // namespace device

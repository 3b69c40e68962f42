// --capture: a private mount namespace in which a directory of the user's
// stands in for /data, so the module's PPG capture lands there and the
// machine's /data stays untouched.
#pragma once

#include <string>

namespace simulator {

// Enters the namespace and binds dir (created if missing) onto /data: as
// root directly, otherwise through an unprivileged user namespace where the
// machine allows one. Must run while the process has a single thread. False
// with the reason in *error.
bool enterDataNamespace(const std::string& dir, std::string* error);

}  // namespace simulator

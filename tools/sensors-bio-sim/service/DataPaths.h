// The paths under /data that --capture leads into a directory of the
// user's (DataRedirect.h).
#pragma once

#include <stddef.h>

namespace simulator {

// In *taken, the path a call on path takes while /data leads into dir:
// under dir (composed in buffer) for /data and what is below it, path
// itself for every other path and while dir is empty. False when the path
// under dir would not fit in size bytes: the call must then fail, never
// reach the machine's /data.
bool dataPath(const char* path, const char* dir, char* buffer, size_t size, const char** taken);

}  // namespace simulator

/*
 * Moves a path under /data to the same place under another directory.
 */
#include "tools/sensors-bio-sim/service/DataPaths.h"

#include <stdio.h>
#include <string.h>

namespace simulator {

namespace {

constexpr char kData[] = "/data";
constexpr size_t kDataLength = sizeof(kData) - 1;

}  // namespace

// With dir "/tmp/c", "/data/a" becomes "/tmp/c/a" and "/data" becomes "/tmp/c"; "/database" stays,
// as a slash or the end must follow the prefix.
bool dataPath(const char* path, const char* dir, char* buffer, size_t size, const char** taken) {
    *taken = path;
    if (dir[0] == '\0' || path == nullptr || strncmp(path, kData, kDataLength) != 0 ||
        (path[kDataLength] != '\0' && path[kDataLength] != '/'))
        return true;
    const int n = snprintf(buffer, size, "%s%s", dir, path + kDataLength);
    if (n <= 0 || static_cast<size_t>(n) >= size) return false;
    *taken = buffer;
    return true;
}

}  // namespace simulator

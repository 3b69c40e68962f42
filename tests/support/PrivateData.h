// Whether a suite may write to /data: only to a tmpfs that
// scripts/in-data-namespace mounted in a namespace of its own.
#pragma once

#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>

#include <string>

namespace test {

// Why this process may not write to /data, or empty when it may.
inline std::string privateDataProblem() {
    const char* marker = getenv("BIO_PRIVATE_DATA");
    if (marker == nullptr || strcmp(marker, "1") != 0)
        return "no private /data (run through scripts/in-data-namespace, as root)";
    struct statfs fs;
    if (statfs("/data", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        return "/data is not the private tmpfs the runner promised";
    return "";
}

inline bool onCi() {
    const char* ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

}  // namespace test

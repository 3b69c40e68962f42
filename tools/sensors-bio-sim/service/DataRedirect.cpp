// The calls defined below stand in for the C library's, whose inline
// checking wrappers would clash with them.
#undef _FORTIFY_SOURCE

#include "tools/sensors-bio-sim/service/DataRedirect.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/NodeDescriptors.h"
#include "sim/RemoveTree.h"
#include "tools/sensors-bio-sim/service/DataPaths.h"

namespace {

// Empty: /data is the machine's. Set once, before the module's threads.
char data_dir[PATH_MAX];

// The path the call takes in *taken; false, with errno set, for one too
// long to lead under data_dir.
bool redirected(const char* path, char* buffer, const char** taken) {
    if (simulator::dataPath(path, data_dir, buffer, PATH_MAX, taken)) return true;
    errno = ENAMETOOLONG;
    return false;
}

template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace simulator {

bool DataRedirect::start(const std::string& wanted, std::string* error) {
    made = mkdir(wanted.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) {
        *error = "--capture: cannot make " + wanted + ": " + strerror(errno);
        return false;
    }
    dir = wanted;
    char real[PATH_MAX];
    struct stat st;
    if (realpath(wanted.c_str(), real) == nullptr || stat(real, &st) != 0 || !S_ISDIR(st.st_mode) ||
        access(real, W_OK | X_OK) != 0) {
        *error = "--capture: " + wanted + " is not a directory that can be written";
        discard();
        return false;
    }
    memcpy(data_dir, real, sizeof(data_dir));
    return true;
}

void DataRedirect::discard() {
    if (made) sim::removeTree(dir);
    made = false;
}

}  // namespace simulator

// The calls the module makes on /data; whatever comes next (umockdev's
// preload, then the C library) sees the redirected path.
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    char buffer[PATH_MAX];
    const char* taken = nullptr;
    return redirected(path, buffer, &taken) ? sim::openNode("open", taken, flags, mode) : -1;
}

extern "C" DIR* opendir(const char* path) {
    static const auto call = next<DIR* (*)(const char*)>("opendir");
    char buffer[PATH_MAX];
    const char* taken = nullptr;
    return redirected(path, buffer, &taken) ? call(taken) : nullptr;
}

extern "C" int mkdir(const char* path, mode_t mode) {
    static const auto call = next<int (*)(const char*, mode_t)>("mkdir");
    char buffer[PATH_MAX];
    const char* taken = nullptr;
    return redirected(path, buffer, &taken) ? call(taken, mode) : -1;
}

extern "C" int access(const char* path, int mode) {
    static const auto call = next<int (*)(const char*, int)>("access");
    char buffer[PATH_MAX];
    const char* taken = nullptr;
    return redirected(path, buffer, &taken) ? call(taken, mode) : -1;
}

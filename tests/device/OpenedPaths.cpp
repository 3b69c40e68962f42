// open and open64 are defined here under their own names, which a 64-bit
// file offset on 32-bit platforms would map onto one.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include "tests/device/OpenedPaths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>

#include <mutex>

#include "sim/NodeDescriptors.h"

namespace device {
namespace {

std::mutex mutex;

// Made on first use and kept until exit: opens come before and after main.
std::map<std::string, OpenedPath>& opened() {
    static auto* paths = new std::map<std::string, OpenedPath>;
    return *paths;
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool calledByModule(const void* caller) {
    Dl_info info;
    if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
    const char* name = strrchr(info.dli_fname, '/');
    return strcmp(name != nullptr ? name + 1 : info.dli_fname, "sensors.bio.so") == 0;
}

// Only calls made by the module count, not the simulated phone's. Keeps
// errno as the call left it.
void noteIfModule(const void* caller, const char* path, bool for_writing, bool failed) {
    const int error = errno;
    if (path != nullptr && calledByModule(caller)) {
        std::lock_guard<std::mutex> lock(mutex);
        OpenedPath& noted = opened()[path];
        noted.for_writing |= for_writing;
        noted.refused |= failed && error == EACCES;
    }
    errno = error;
}

// The open behind name, called with the mode that only a call creating a
// file passes.
int openNoted(const char* name, const void* caller, const char* path, int flags, va_list args) {
    const mode_t mode =
        (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    const int fd = sim::openNode(name, path, flags, mode);
    noteIfModule(caller, path, (flags & O_ACCMODE) != O_RDONLY, fd < 0);
    return fd;
}

}  // namespace

std::map<std::string, OpenedPath> takeOpenedPaths() {
    std::lock_guard<std::mutex> lock(mutex);
    std::map<std::string, OpenedPath> paths;
    paths.swap(opened());
    return paths;
}

}  // namespace device

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = device::openNoted("open", __builtin_return_address(0), path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = device::openNoted("open64", __builtin_return_address(0), path, flags, args);
    va_end(args);
    return fd;
}

DIR* opendir(const char* path) {
    DIR* dir = device::next<DIR* (*)(const char*)>("opendir")(path);
    device::noteIfModule(__builtin_return_address(0), path, false, dir == nullptr);
    return dir;
}

}  // extern "C"

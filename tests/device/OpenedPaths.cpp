// open and open64 are defined here under their own names, which a 64-bit
// file offset on 32-bit platforms would map onto one.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include "tests/device/OpenedPaths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>

#include <mutex>

#include "sim/NodeDescriptors.h"

namespace device {
namespace {

std::mutex mutex;

// Made on first use and kept until exit: opens come before and after main.
std::set<std::string>& opened() {
    static auto* paths = new std::set<std::string>;
    return *paths;
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Only calls made by the module count, not the simulated phone's.
void noteIfModule(const void* caller, const char* path) {
    Dl_info info;
    if (path == nullptr || dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return;
    const char* name = strrchr(info.dli_fname, '/');
    if (strcmp(name != nullptr ? name + 1 : info.dli_fname, "sensors.bio.so") != 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    opened().insert(path);
}

// The open behind name, called with the mode that only a call creating a
// file passes.
int openNoted(const char* name, const void* caller, const char* path, int flags, va_list args) {
    const mode_t mode =
        (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    noteIfModule(caller, path);
    return sim::openNode(name, path, flags, mode);
}

}  // namespace

std::set<std::string> takeOpenedPaths() {
    std::lock_guard<std::mutex> lock(mutex);
    std::set<std::string> paths;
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
    device::noteIfModule(__builtin_return_address(0), path);
    return device::next<DIR* (*)(const char*)>("opendir")(path);
}

}  // extern "C"

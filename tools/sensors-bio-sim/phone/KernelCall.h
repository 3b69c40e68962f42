// One call the module made into the simulated kernel, as --trace-kernel
// shows it.
#pragma once

#include <stdint.h>

#include <string>

namespace simulator {

// A write to a sysfs file or an ioctl on a device node, at the kernel's
// clock (the events').
struct KernelCall {
    enum Kind { kWrite, kIoctl };
    int64_t time_ns;
    Kind kind;
    std::string path;
    std::string bytes;      // of a write, NULs included
    unsigned long request;  // of an ioctl
};

}  // namespace simulator

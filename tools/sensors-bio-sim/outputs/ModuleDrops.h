// What the kernel dropped and the module discarded during a run, per input
// device: the kernel threw away records of frames on overflows, some of
// them samples (the rest flush answers), and the module logs one warning
// for each drop it meets.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

namespace simulator {

struct DeviceDrops {
    std::string device;  // one of kernel::input's names
    uint64_t kernel_dropped_frames;
    uint64_t kernel_dropped_samples;  // of those frames, the samples
    long module_discarded_frames;
};

// The module's warning (W, "SensorsBio") for a drop, by input device.
const std::map<std::string, std::string>& moduleDropWarnings();

}  // namespace simulator

// What the kernel dropped and the module discarded during a run, per input
// device: the kernel counts the samples it threw away on overflows, and the
// module logs one warning for each drop it meets.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

namespace simulator {

struct DeviceDrops {
    std::string device;  // hrm_sensor, grip_sensor or meta_event
    uint64_t kernel_dropped_samples;
    long module_discarded_frames;
};

// The module's warning (W, "SensorsBio") for a drop, by input device.
const std::map<std::string, std::string>& moduleDropWarnings();

}  // namespace simulator

// The PPG chips the simulated phone can carry, and what the kernel driver of
// each does differently: the phone's one table of them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

struct PpgChip {
    // As the kernel names it in "/sys/class/sensors/hrm_sensor/name".
    std::string name;
    // The proximity level at which the chip's driver counts a finger.
    int32_t prox_threshold;
    // The ambient light goes out on channels 3 and 7 too (the Analog
    // Devices front end).
    bool light_on_channels;

    // Every chip the phone simulates, the Maxim ones first.
    static const std::vector<PpgChip>& simulated();
    // The chip of that name, compared exactly as the kernel's name file is
    // read; null for a name the phone does not simulate.
    static const PpgChip* find(const std::string& name);
    // The chip of that name, or for any other name (a test's odd name file)
    // one that behaves as a MAX86907 does.
    static const PpgChip& named(const std::string& name);
    // "MAX86900, MAX86902, ..., ADPD143RI".
    static std::string names();
};

}  // namespace sim

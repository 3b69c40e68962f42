// The constant sensor lists that the module publishes, one per PPG chip
// family plus a grip-only list for a phone whose chip is not known.
#pragma once

#include <hardware/sensors.h>

struct SensorList {
    const sensor_t* sensors;
    int count;
};

// The list for the chip name read from sysfs; only whole, exact names match.
SensorList sensorListForChip(const char* chip_name);

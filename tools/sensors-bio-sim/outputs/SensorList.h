// The module's sensor list as a person or a script reads it: every field of
// each sensor_t, as a table or as one JSON object per sensor.
#pragma once

#include <string>

#include <hardware/sensors.h>

namespace simulator {

// "continuous", "on-change", "one-shot" or "special".
std::string reportingMode(const sensor_t& sensor);

std::string sensorListTable(const std::string& module_path, const sensor_t* list, int count);
std::string sensorListJsonLines(const sensor_t* list, int count);

}  // namespace simulator

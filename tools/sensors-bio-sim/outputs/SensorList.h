// The module's sensor list as a person or a script reads it: every field of
// each sensor_t, as a table or as one JSON object per sensor.
#pragma once

#include <string>

#include <hardware/sensors.h>

namespace simulator {

// "continuous", "on-change", "one-shot" or "special".
std::string reportingMode(const sensor_t& sensor);

// Within 100 columns: the fields a bring-up checks first; wide: every field.
std::string sensorListTable(const std::string& module_path, const sensor_t* list, int count,
                            bool wide);
std::string sensorListJsonLines(const sensor_t* list, int count);

}  // namespace simulator

// Which of the module's sensors a run activates, and at what period.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <hardware/sensors.h>

namespace simulator {

// Each wanted item is a handle, a sensor name, a string type or the string
// type's last part, compared without regard to case. Duplicates collapse.
// With each_required, false when an item matches no sensor of the list, and
// *error names it and the choices; without, such items are left out.
bool selectSensors(const std::vector<std::string>& wanted, const sensor_t* list, int count,
                   bool each_required, std::vector<const sensor_t*>* chosen, std::string* error);

// period_ms above 0 wins; otherwise the sensor's minDelay, or 100 ms for a
// sensor without one (on-change sensors). With clamp, as Android's sensor
// service does, no shorter than minDelay and, where maxDelay is set, no
// longer than it.
int64_t samplingPeriodNs(const sensor_t& sensor, double period_ms, bool clamp = true);

}  // namespace simulator

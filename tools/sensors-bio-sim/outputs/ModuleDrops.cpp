#include "tools/sensors-bio-sim/outputs/ModuleDrops.h"

namespace simulator {

const std::map<std::string, std::string>& moduleDropWarnings() {
    static const std::map<std::string, std::string> warnings = {
        {"hrm_sensor", "HrmSensor_common::readEvents, events dropped by the kernel"},
        {"grip_sensor", "GripSensor::readEvents, events dropped by the kernel"},
        {"meta_event", "MetaEvent::readEvents, events dropped by the kernel"},
    };
    return warnings;
}

}  // namespace simulator

/*
 * Pairs each input device with the exact text of the warning logged for its dropped events; the
 * table is built on the first call and shared by reference.
 */
#include "tools/sensors-bio-sim/outputs/ModuleDrops.h"

#include "drivers/base/kernel_paths.h"
namespace simulator {

const std::map<std::string, std::string>& moduleDropWarnings() {
    static const std::map<std::string, std::string> warnings = {
        {kernel::input::kHrm, "HrmSensor_common::readEvents, events dropped by the kernel"},
        {kernel::input::kGrip, "GripSensor::readEvents, events dropped by the kernel"},
        {kernel::input::kMeta, "MetaEvent::readEvents, events dropped by the kernel"},
    };
    return warnings;
}

}  // namespace simulator

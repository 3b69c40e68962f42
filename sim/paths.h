// The kernel's files that the module reads and writes.
#pragma once

namespace sim::path {

// Ends in a slash, so an entry's name can be appended directly; the constants below are complete
// paths. All start with a slash, which Testbed::hostPath() relies on when it joins them to the
// root.
inline constexpr const char* kLinkDir = "/sys/class/sensor_event/symlink/";
inline constexpr const char* kHrmName = "/sys/class/sensors/hrm_sensor/name";
inline constexpr const char* kEolTest = "/sys/class/sensors/hrm_sensor/eol_test";
inline constexpr const char* kHrmDebug = "/sys/class/sensors/hrm_sensor/hrm_debug";
inline constexpr const char* kLedCurrent = "/sys/class/sensors/hrm_sensor/led_current";
inline constexpr const char* kHrmFlush = "/sys/class/sensors/hrm_sensor/hrm_flush";
inline constexpr const char* kGripFlush = "/sys/class/sensors/grip_sensor/grip_flush";
inline constexpr const char* kSensorDevFlush = "/sys/class/sensors/sensor_dev/flush";

}  // namespace sim::path

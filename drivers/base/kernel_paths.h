// The kernel drivers' devices and files that the module reads and writes.
#pragma once

#include <stddef.h>

namespace kernel {

// The size of every buffer a path is composed in, terminator included.
constexpr size_t kPathSize = 4096;
namespace path {

// An input device's link directory is kLinkDir + its name; the entry eventN
// in it names the node kInputNodes + eventN.
constexpr char kLinkDir[] = "/sys/class/sensor_event/symlink/";
constexpr char kInputNodes[] = "/dev/input/";
// An input device's control directory: kInputClass + eventN + kControlDir.
constexpr char kInputClass[] = "/sys/class/input/";
constexpr char kControlDir[] = "/device/";
// Attributes of a control directory.
constexpr char kEnable[] = "enable";
constexpr char kPollDelay[] = "poll_delay";

constexpr char kHrmName[] = "/sys/class/sensors/hrm_sensor/name";
constexpr char kEolTest[] = "/sys/class/sensors/hrm_sensor/eol_test";
constexpr char kHrmDebug[] = "/sys/class/sensors/hrm_sensor/hrm_debug";
constexpr char kHrmFlush[] = "/sys/class/sensors/hrm_sensor/hrm_flush";
constexpr char kLedCurrent[] = "/sys/class/sensors/hrm_sensor/led_current";
constexpr char kGripFlush[] = "/sys/class/sensors/grip_sensor/grip_flush";
constexpr char kSensorDevFlush[] = "/sys/class/sensors/sensor_dev/flush";
// getName and getVendor read kSensorClass + sensor + "/" + attribute.
constexpr char kSensorClass[] = "/sys/class/sensors/";

// The PPG front end's flicker samples.
constexpr char kMaxHrm[] = "/dev/max_hrm";

// The IIO bus; a device's node is kIioNodes + its directory name.
constexpr char kIioDevices[] = "/sys/bus/iio/devices/";
constexpr char kIioNodes[] = "/dev/";

}  // namespace path

// The input devices' names.
namespace input {

constexpr char kHrm[] = "hrm_sensor";
constexpr char kGrip[] = "grip_sensor";
constexpr char kMeta[] = "meta_event";

}  // namespace input
}  // namespace kernel

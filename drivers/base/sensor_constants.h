// The numbers the module shares with the sensor service and the kernel
// drivers: sensor handles and types, the heart-rate driver's modes, the
// input event codes, and the status markers carried in event values.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Device-private sensor types (above the Android private base 0x10000).
#define SENSOR_TYPE_GRIP 0x10018
#define SENSOR_TYPE_BIO 0x10019
#define SENSOR_TYPE_HRM_LED_IR 0x10023
#define SENSOR_TYPE_HRM_LED_RED 0x10024
#define SENSOR_TYPE_BIO_ALC 0x10029
#define SENSOR_TYPE_REAR_PROX_DETECT 0x1002C

// Sensor handles. The poll device routes 1 to 11; the heart-rate driver
// serves 3 to 7, the grip driver 11.
constexpr int HANDLE_BIO = 3;
constexpr int HANDLE_BIO_ALC = 4;
constexpr int HANDLE_REAR_PROX_DETECT = 5;
constexpr int HANDLE_HRM_LED_IR = 6;
constexpr int HANDLE_HRM_LED_RED = 7;
constexpr int HANDLE_GRIP = 11;
constexpr int HANDLE_LOWEST_ROUTED = 1;
constexpr int HANDLE_HIGHEST_ROUTED = HANDLE_GRIP;

// The heart-rate driver's modes: the value written to its "enable" file.
// Modes 1 to 5 each serve one sensor; mode 6 runs both LED channels.
enum {
    MODE_OFF = 0,
    MODE_HRM = 1,
    MODE_AMBIENT = 2,
    MODE_PROX = 3,
    MODE_LED_IR = 4,
    MODE_LED_RED = 5,
    MODE_LED_IR_RED = 6,
};

constexpr bool isHrmHandle(int handle) {
    return handle >= HANDLE_BIO && handle <= HANDLE_HRM_LED_RED;
}
// Mode m (1 to 5) serves the sensor of handle m + 2.
constexpr int modeOfHandle(int handle) {
    return handle - (HANDLE_BIO - MODE_HRM);
}
constexpr int handleOfMode(int mode) {
    return mode + (HANDLE_BIO - MODE_HRM);
}
// The bit of a mode in a mask of enabled modes.
constexpr uint32_t modeBit(int mode) {
    return 1u << mode;
}
// The ambient and proximity modes (2 and 3, the modes m with m & 6 == 2) are
// refused while raw PPG runs.
constexpr bool yieldsToRawPpg(int mode) {
    return (mode & 6) == 2;
}

// Input event codes. "hrm_sensor": EV_REL 0 to 4 sample values, EV_ABS 0 to 7
// channel values, EV_REL 9 a flush answer whose value is the handle.
constexpr int HRM_REL_VALUES = 5;
constexpr int HRM_ABS_CHANNELS = 8;
constexpr int HRM_FLUSH_CODE = 9;
// "grip_sensor": EV_REL 9 the state plus one, EV_REL 15 a flush answer, and
// absolute axis 9 the current state.
constexpr int GRIP_STATE_CODE = 9;
constexpr int GRIP_FLUSH_CODE = 15;
constexpr int GRIP_STATE_AXIS = 9;
// "meta_event": EV_REL 7 the meta record's what, EV_REL 6 its handle plus one.
constexpr int META_WHAT_CODE = 7;
constexpr int META_HANDLE_CODE = 6;

// Records each driver's input ring holds: a heart-rate sample is up to 14
// records, so its ring takes a sample in two reads.
constexpr size_t HRM_RING_RECORDS = 7;
constexpr size_t GRIP_RING_RECORDS = 4;
constexpr size_t META_RING_RECORDS = 3;

// Ambient status codes that the kernel reports in EV_REL 1 of an ambient
// sample, and the one the driver adds when the ambient mode is left.
constexpr int F_ERR_I2C = -5;
constexpr int F_ERR_PWELL = -4;
constexpr int F_STOP_AMBIENT = -3;
constexpr int F_MEASURE_FLICKER = -2;

// data[0] of a rear ambient light event that carries a status in data[1]:
// an error or the ambient stop, or a flicker measurement.
constexpr float AMBIENT_STATUS_MARKER = -2.0f;
constexpr float AMBIENT_FLICKER_MARKER = -1.0f;
// data[0] of a rear proximity event.
constexpr float PROX_NEAR = -1.0f;
constexpr float PROX_FAR = -3.0f;

// The ADI chip's ambient light is channel 7 while a quarter of its value
// stays below this limit, channel 3 above it.
constexpr uint32_t ADI_CHANNEL7_QUARTER_LIMIT = 2125;
// Sample ends that pass without the heart-rate driver's periodic data line
// before the next one is logged.
constexpr int DATA_LOG_QUIET_SAMPLE_ENDS = 101;

// The words of the system property "ro.debug_level": low (the default)
// leaves the PPG debug capture off, mid and high switch it on at level 1
// and 2. Literals, so that texts can be composed with them.
#define DEBUG_LEVEL_LOW "0x4f4c"
#define DEBUG_LEVEL_MID "0x494d"
#define DEBUG_LEVEL_HIGH "0x4948"
// The value of the kernel's "hrm_debug" switch that lets the capture run.
constexpr int HRM_DEBUG_CAPTURE_ON = 3;

/*
 * Builds the sensor tables at compile time and picks one by chip name at run time. A small chip
 * description is expanded into a six-entry table, five PPG sensors and the grip sensor, and a
 * lookup table maps each accepted chip name to one of these. An unmatched name gets the grip
 * sensor alone. Results point into constant static storage, so the caller neither frees nor copies
 * them.
 */
#include "hal/sensor_lists.h"

#include <string.h>

#include <array>

#include "drivers/base/sensor_constants.h"

namespace {

// Goes into requiredPermission of the rear ambient light and rear proximity entries; Android
// withholds a sensor from apps that lack its permission.
constexpr const char* kHrmExtPermission = "com.zembrak.permission.HRM_EXT";
constexpr const char* kBodySensorsPermission = "android.permission.BODY_SENSORS";
constexpr const char* kZsensorPermission = "com.zembrak.permission.ZSENSOR";

// What tells the three PPG lists apart.
struct PpgChip {
    // Names only the HANDLE_BIO entry; the other PPG entries have fixed names whatever the chip.
    const char* name;
    const char* vendor;
    // Shared by four of the five PPG entries; rear proximity has its own range of 3.
    float max_range;
};

constexpr PpgChip kMax86907{"MAX86907", "MAXIM", 350000.0f};
constexpr PpgChip kMax86909{"MAX86909", "MAXIM", 262143.0f};  // 2^18 - 1
constexpr PpgChip kAdpd143ri{"ADPD143RI", "ADI", 500000.0f};

// Every PPG sensor: version 1, unit resolution and power, a 100 Hz ceiling.
constexpr sensor_t ppgSensor(const char* name, const char* vendor, int handle, int type,
                             float max_range, int32_t min_delay, uint32_t flags,
                             const char* string_type, const char* permission) {
    // Filled by position, so the order must follow sensor_t. Delays are in microseconds: a
    // min_delay of 10000 is 1000000 / 10000 = 100 Hz, and with maxDelay also 10000 that is the
    // only rate offered. The two zeros declare no event FIFO.
    return sensor_t{
        name,      vendor, 1, handle,      type,       max_range, 1.0f,  1.0f,
        min_delay, 0,      0, string_type, permission, 10000,     flags, {nullptr, nullptr}};
}

// Written out because its version, resolution, power and maxDelay differ from what ppgSensor
// fixes. The null permission leaves it open to every app.
constexpr sensor_t kGripSensor{"Grip Sensor",
                               "SEMTECH",
                               512,
                               HANDLE_GRIP,
                               SENSOR_TYPE_GRIP,
                               5.0f,
                               5.0f,
                               0.75f,
                               0,
                               0,
                               0,
                               "com.zembrak.sensor.grip",
                               nullptr,
                               0,
                               SENSOR_FLAG_ON_CHANGE_MODE,
                               {nullptr, nullptr}};

constexpr std::array<sensor_t, 6> ppgPhoneSensors(const PpgChip& chip) {
    // The outer braces are for std::array, the inner ones for the array it wraps.
    return {{
        ppgSensor("Rear Ambient Light", chip.vendor, HANDLE_BIO_ALC, SENSOR_TYPE_BIO_ALC,
                  chip.max_range, 10000, SENSOR_FLAG_CONTINUOUS_MODE, "com.zembrak.sensor.bio_alc",
                  kHrmExtPermission),
        ppgSensor("Rear Proximity detecting", chip.vendor, HANDLE_REAR_PROX_DETECT,
                  SENSOR_TYPE_REAR_PROX_DETECT, 3.0f, 0, SENSOR_FLAG_ON_CHANGE_MODE,
                  "com.zembrak.sensor.rear_prox_detect", kHrmExtPermission),
        ppgSensor("HRMLED IR", chip.vendor, HANDLE_HRM_LED_IR, SENSOR_TYPE_HRM_LED_IR,
                  chip.max_range, 10000, SENSOR_FLAG_CONTINUOUS_MODE,
                  "com.zembrak.sensor.hrm_led_ir", kBodySensorsPermission),
        ppgSensor("HRMLED RED", chip.vendor, HANDLE_HRM_LED_RED, SENSOR_TYPE_HRM_LED_RED,
                  chip.max_range, 10000, SENSOR_FLAG_CONTINUOUS_MODE,
                  "com.zembrak.sensor.hrm_led_red", kBodySensorsPermission),
        ppgSensor(chip.name, chip.vendor, HANDLE_BIO, SENSOR_TYPE_BIO, chip.max_range, 10000,
                  SENSOR_FLAG_CONTINUOUS_MODE, "com.zembrak.sensor.bio", kZsensorPermission),
        kGripSensor,
    }};
}

// The table needs static storage, because listOf keeps its address.
constexpr std::array<sensor_t, 6> kMax86907Sensors = ppgPhoneSensors(kMax86907);
constexpr std::array<sensor_t, 6> kMax86909Sensors = ppgPhoneSensors(kMax86909);
constexpr std::array<sensor_t, 6> kAdpd143riSensors = ppgPhoneSensors(kAdpd143ri);
constexpr sensor_t kGripOnlySensors[] = {kGripSensor};

// Pass only a static table: the result points into the argument and would dangle after a
// temporary.
constexpr SensorList listOf(const std::array<sensor_t, 6>& sensors) {
    // std::array::data() is constexpr only from C++17; operator[] from C++14.
    return {&sensors[0], static_cast<int>(sensors.size())};
}

// Several names may share one list, as the MAX86907 variants do.
struct ChipSensorList {
    const char* chip_name;
    SensorList list;
};

// Searched in order; the first exact match decides.
constexpr ChipSensorList kListsByChipName[] = {
    {"MAX86907", listOf(kMax86907Sensors)},  {"MAX86907A", listOf(kMax86907Sensors)},
    {"MAX86907B", listOf(kMax86907Sensors)}, {"MAX86907E", listOf(kMax86907Sensors)},
    {"MAX86909", listOf(kMax86909Sensors)},  {"ADPD143RI", listOf(kAdpd143riSensors)},
};

}  // namespace

// chip_name must not be null, since strcmp reads it. An empty name matches no entry and ends at
// the grip-only list.
SensorList sensorListForChip(const char* chip_name) {
    // Whole-string, case-sensitive comparison: "MAX86907A" matches only through its own row, and a
    // new variant needs one too.
    for (const ChipSensorList& entry : kListsByChipName) {
        if (strcmp(chip_name, entry.chip_name) == 0) return entry.list;
    }
    // The count is written by hand and must follow the size of kGripOnlySensors.
    return {kGripOnlySensors, 1};
}

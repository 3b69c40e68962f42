#define LOG_TAG "Sensors"

#include <hardware/hardware.h>
#include <hardware/sensors.h>

#include "drivers/base/SensorBase.h"
#include "drivers/base/kernel_files.h"
#include "drivers/base/log_macros.h"
#include "hal/sensor_lists.h"
#include "hal/sensors_poll_context.h"

namespace {

// The chip name is read afresh on every call: the kernel may publish it
// after the service first asked.
int sensors__get_sensors_list(struct sensors_module_t* /*module*/, struct sensor_t const** list) {
    char chip_name[21] = {};  // a word of up to 20 characters and the NUL
    switch (kernel::readWord(kernel::path::kHrmName, chip_name, sizeof(chip_name))) {
        case kernel::WordRead::kRead:
            break;
        case kernel::WordRead::kNoFile:
            LOGE("%s hrm_sensor name file open error.\n", __func__);
            break;
        case kernel::WordRead::kNoWord:
            LOGE("%s: hrm_sensor name File read error.\n", __func__);
            break;
    }
    LOGI("%s: hrm sensor name = %s.\n", __func__, chip_name);

    SensorList chosen = sensorListForChip(chip_name);
    *list = chosen.sensors;
    return chosen.count;
}

struct hw_module_methods_t sensors_module_methods = {sensors_module_open};

}  // namespace

SENSOR_MODULE_EXPORT struct sensors_module_t HAL_MODULE_INFO_SYM = {
    {
        HARDWARE_MODULE_TAG,
        SENSORS_MODULE_API_VERSION_0_1,
        0,
        SENSORS_HARDWARE_MODULE_ID,
        "Zembrak Sensor module",
        "Zembrak Electronic Company",
        &sensors_module_methods,
        nullptr,
        {},
    },
    sensors__get_sensors_list,
    nullptr,
};

// A module the hardware-module loader must refuse, built once per fault:
// FAKE_NO_DESCRIPTOR exports no HMI, FAKE_WRONG_TAG and FAKE_WRONG_ID one
// with that field spoiled.
#include <hardware/sensors.h>

#ifdef FAKE_NO_DESCRIPTOR
__attribute__((visibility("default"))) int sensors_fake_module = 1;
#else
namespace {

int refuseOpen(const hw_module_t*, const char*, hw_device_t**) {
    return -19;
}
int noSensors(sensors_module_t*, const sensor_t** list) {
    *list = nullptr;
    return 0;
}
hw_module_methods_t methods = {refuseOpen};

sensors_module_t descriptor() {
    sensors_module_t module{};
#ifdef FAKE_WRONG_TAG
    module.common.tag = HARDWARE_DEVICE_TAG;
#else
    module.common.tag = HARDWARE_MODULE_TAG;
#endif
#ifdef FAKE_WRONG_ID
    module.common.id = "lights";
#else
    module.common.id = SENSORS_HARDWARE_MODULE_ID;
#endif
    module.common.name = "fake";
    module.common.methods = &methods;
    module.get_sensors_list = noSensors;
    return module;
}

}  // namespace

__attribute__((visibility("default"))) sensors_module_t HAL_MODULE_INFO_SYM = descriptor();
#endif

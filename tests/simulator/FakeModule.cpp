// Modules the program must not run as it runs the real one, built once per
// fault: the loader must refuse FAKE_NO_DESCRIPTOR (no HMI exported),
// FAKE_WRONG_TAG and FAKE_WRONG_ID (that field spoiled);
// FAKE_HANGS_IN_ACTIVATE opens and lists the raw PPG's handle, but its
// activate never returns, as a driver stuck on its bus.
#include <hardware/sensors.h>

#ifdef FAKE_NO_DESCRIPTOR
__attribute__((visibility("default"))) int sensors_fake_module = 1;
#else
#include <poll.h>
#include <unistd.h>

namespace {

#ifdef FAKE_HANGS_IN_ACTIVATE
const sensor_t kSensors[] = {{"Stuck PPG",
                              "TEST",
                              1,
                              3,
                              0x10019,
                              1000.0f,
                              1.0f,
                              1.0f,
                              10000,
                              0,
                              0,
                              "com.example.sensor.stuck",
                              "",
                              10000,
                              0,
                              {nullptr, nullptr}}};

int listSensors(sensors_module_t*, const sensor_t** list) {
    *list = kSensors;
    return 1;
}

int activateForEver(sensors_poll_device_t*, int, int) {
    for (;;) pause();
}

int noDelay(sensors_poll_device_t*, int, int64_t) {
    return 0;
}

// Nothing ever comes.
int pollForEver(sensors_poll_device_t*, sensors_event_t*, int) {
    for (;;) poll(nullptr, 0, -1);
}

int batch(sensors_poll_device_1*, int, int, int64_t, int64_t) {
    return 0;
}

int flush(sensors_poll_device_1*, int) {
    return 0;
}

int closeDevice(hw_device_t*) {
    return 0;
}

sensors_poll_device_1 device;

int openDevice(const hw_module_t* module, const char*, hw_device_t** out) {
    device.common.tag = HARDWARE_DEVICE_TAG;
    device.common.module = const_cast<hw_module_t*>(module);
    device.common.close = closeDevice;
    device.activate = activateForEver;
    device.setDelay = noDelay;
    device.poll = pollForEver;
    device.batch = batch;
    device.flush = flush;
    *out = &device.common;
    return 0;
}
#else
int openDevice(const hw_module_t*, const char*, hw_device_t**) {
    return -19;
}

int listSensors(sensors_module_t*, const sensor_t** list) {
    *list = nullptr;
    return 0;
}
#endif

hw_module_methods_t methods = {openDevice};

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
    module.get_sensors_list = listSensors;
    return module;
}

}  // namespace

__attribute__((visibility("default"))) sensors_module_t HAL_MODULE_INFO_SYM = descriptor();
#endif

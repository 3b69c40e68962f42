// The built sensors.bio.so, loaded and opened the way the sensor service does:
// dlopen, the HMI descriptor, its open method and the device record's
// callbacks.
#pragma once

#include <hardware/hardware.h>
#include <hardware/sensors.h>

namespace test {

class HalModule {
public:
    // The suite's module under test.
    HalModule();
    // The module at path, a copy of the one under test for instance.
    explicit HalModule(const char* path);
    ~HalModule();
    HalModule(const HalModule&) = delete;
    HalModule& operator=(const HalModule&) = delete;

    sensors_module_t& hmi() const { return *module; }
    // A symbol the module exports, or null.
    void* symbol(const char* name) const;

private:
    void* library;
    sensors_module_t* module;
};

// One open poll device, closed through its record when it goes away (unless
// closed before).
class PollDevice {
public:
    explicit PollDevice(const HalModule& module);
    ~PollDevice() { close(); }
    PollDevice(const PollDevice&) = delete;
    PollDevice& operator=(const PollDevice&) = delete;

    sensors_poll_device_1& record() const { return *device; }

    int activate(int handle, int enabled) { return device->activate(&device->v0, handle, enabled); }
    int setDelay(int handle, int64_t ns) { return device->setDelay(&device->v0, handle, ns); }
    int batch(int handle, int flags, int64_t period_ns, int64_t timeout) {
        return device->batch(device, handle, flags, period_ns, timeout);
    }
    int flush(int handle) { return device->flush(device, handle); }
    int poll(sensors_event_t* data, int count) { return device->poll(&device->v0, data, count); }
    // Returns the close callback's result; closing twice is a no-op.
    int close();

private:
    sensors_poll_device_1* device = nullptr;
};

}  // namespace test

// The poll device that the sensor service holds while it uses the module: it
// owns the three drivers, routes calls to them by handle and collects their
// events.
#pragma once

#include <poll.h>
#include <stdint.h>

#include <atomic>

#include <hardware/hardware.h>
#include <hardware/sensors.h>

#include "drivers/base/SensorBase.h"

enum {
    DRIVER_HRM = 0,
    DRIVER_GRIP = 1,
    DRIVER_META = 2,
    DRIVER_COUNT = 3,
};

int sensors_module_open(const struct hw_module_t* module, const char* id,
                        struct hw_device_t** device);

// The driver index serving a sensor handle, or -EINVAL.
int handle_to_driver(int handle);

struct sensors_poll_context_t {
    // Takes ownership of the drivers, which serve DRIVER_HRM, DRIVER_GRIP and
    // DRIVER_META; a null driver is kept so that hasAllDrivers reports it.
    sensors_poll_context_t(SensorBase* hrm, SensorBase* grip, SensorBase* meta);
    ~sensors_poll_context_t();
    sensors_poll_context_t(const sensors_poll_context_t&) = delete;
    sensors_poll_context_t& operator=(const sensors_poll_context_t&) = delete;

    int activate(int handle, int enabled);
    int setDelay(int handle, int64_t ns);
    int batch(int handle, int flags, int64_t period_ns, int64_t timeout);
    int flush(int handle);
    int pollEvents(sensors_event_t* data, int count);

    // Whether every driver could be created, each with its ring.
    bool hasAllDrivers() const;

    static constexpr int kWakeSlot = DRIVER_COUNT;
    static constexpr int kPollSlots = DRIVER_COUNT + 1;
    static constexpr char WAKE_MESSAGE = 'W';

    // The wake pipe's ends, -1 when it could not be created.
    int wakeReadFd() const {
        return slot_dropped[kWakeSlot] ? ~poll_fds[kWakeSlot].fd : poll_fds[kWakeSlot].fd;
    }
    int wakeWriteFd() const { return wake_write_fd; }

private:
    // The open method fills in the record.
    friend int sensors_module_open(const struct hw_module_t* module, const char* id,
                                   struct hw_device_t** device);

    // Every field has the same access, so the object stays standard-layout
    // and its record can be cast back to it. The record comes first: a
    // record pointer received in a callback is the object.
    sensors_poll_device_1 device;
    pollfd poll_fds[kPollSlots];
    int wake_write_fd;
    SensorBase* drivers[DRIVER_COUNT];
    // Set on the poll thread when a slot is left out of later polls (its
    // device has gone); read by the control threads.
    std::atomic<bool> slot_dropped[kPollSlots];

    bool askDriver(int i, sensors_event_t*& data, int& count, int& total);
    bool anySlotFailed() const;
    void dropFailedSlots();
    void dropDriverSlot(int i, short revents);
    void consumeWakeByte();
};

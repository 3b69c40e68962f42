// The capacitive grip sensor, handle 11.
#pragma once

#include <atomic>

#include "drivers/base/InputEventCircularReader.h"
#include "drivers/base/SensorBase.h"

class GripSensor : public SensorBase {
public:
    GripSensor();
    ~GripSensor() override;

    int readEvents(sensors_event_t* data, int count) override;
    bool hasPendingEvents() const override;
    int setDelay(int handle, int64_t ns) override;
    int enable(int handle, int en) override;
    int flush(int handle) override;

    int setInitialState();

private:
    // Opens an attribute of the input device's control directory, or returns
    // -1 when the device was not found.
    int openAttribute(const char* attribute) const;

    std::atomic<int> enabled;
    InputEventCircularReader input_reader;
    // Assembled and handed out on the poll thread only; the control side
    // reaches it through grip_value and pending_flag.
    sensors_event_t pending_event;
    // Released by enable after grip_value is stored, acquired by readEvents.
    std::atomic<bool> pending_flag;
    // The current grip state, stored by enable (axis read) and by the poll
    // thread (kernel reports).
    std::atomic<float> grip_value;
    char sysfs_dir[4096];
    int sysfs_dir_len;
    sensors_event_t flush_event;
};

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
    std::atomic<int> enabled;
    InputEventCircularReader input_reader;
    sensors_event_t pending_event;
    std::atomic<bool> pending_flag;
    char sysfs_dir[4096];
    int sysfs_dir_len;
    sensors_event_t flush_event;
};

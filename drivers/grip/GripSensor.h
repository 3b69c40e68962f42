// The capacitive grip sensor, handle 11.
#pragma once

#include <atomic>

#include "drivers/base/InputEventCircularReader.h"
#include "drivers/base/InputFrame.h"
#include "drivers/base/SensorBase.h"
#include "drivers/base/kernel_files.h"

class GripSensor : public SensorBase {
public:
    GripSensor();
    // On an adopted descriptor: no control directory, so enable fails and
    // the sensor stays off.
    explicit GripSensor(InputDescriptor input);
    ~GripSensor() override;

    int readEvents(sensors_event_t* data, int count) override;
    bool hasPendingEvents() const override;
    int setDelay(int handle, int64_t ns) override;
    int enable(int handle, int en) override;
    int flush(int handle) override;

    int setInitialState();

protected:
    std::atomic<int> enabled;

private:
    explicit GripSensor(const InputDescriptor* adopted);

    InputEventCircularReader input_reader;
    // Assembled and handed out on the poll thread only; the control side
    // reaches it through grip_value and pending_flag.
    sensors_event_t pending_event;
    // Released by enable after grip_value is stored, acquired by readEvents.
    std::atomic<bool> pending_flag;
    // The current grip state, stored by enable (axis read) and by the poll
    // thread (kernel reports).
    std::atomic<float> grip_value;
    // Empty when the input device was not found.
    const kernel::ControlDir sysfs_dir;
    sensors_event_t flush_event;
    InputFrame frame;  // poll thread only
};

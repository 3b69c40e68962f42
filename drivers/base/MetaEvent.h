// Turns the kernel's meta notifications into flush-complete events.
#pragma once

#include "drivers/base/InputEventCircularReader.h"
#include "drivers/base/InputFrame.h"
#include "drivers/base/SensorBase.h"

class MetaEvent : public SensorBase {
public:
    MetaEvent();
    explicit MetaEvent(InputDescriptor input);
    ~MetaEvent() override;

    int readEvents(sensors_event_t* data, int count) override;
    bool hasPendingEvents() const override;
    int setDelay(int handle, int64_t ns) override;
    int enable(int handle, int en) override;

private:
    explicit MetaEvent(const InputDescriptor* adopted);

    InputEventCircularReader input_reader;
    // Touched only on the poll thread; keeps the last what and handle the
    // kernel sent.
    sensors_event_t pending_event;
    // A notification's handle record is its flush answer.
    InputFrame frame;

    void deliver(sensors_event_t* slot);
};

// The capacitive grip sensor, handle 11.
#pragma once

#include <stdint.h>

#include <atomic>

#include "drivers/base/InputEventCircularReader.h"
#include "drivers/base/FlushLedger.h"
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

    int writeEnable(int value);
    // The state read from the device's axis, waiting for the poll thread;
    // seen_reports is reports as it was before the read.
    void readInitialState(uint32_t seen_reports);
    bool readAxis(int32_t* value);
    void reporting();
    sensors_event_t& stateEvent(float value);
    void emitOwedCompletions(sensors_event_t* data, int count, int* written);

    InputEventCircularReader input_reader;
    // Assembled and handed out on the poll thread only.
    sensors_event_t pending_event;
    // Shared between the control threads and the poll thread, each one word
    // written whole, so atomics keep them race-free without a lock:
    // - the initial state that enable read, delivered by the next
    //   readEvents; 0 when none waits;
    std::atomic<uint64_t> pending_state;
    // - the grip values the poll thread delivered so far, each at least as
    //   new as any state read before it: a state read before one of them is
    //   withdrawn, so a frame decoded meanwhile ends in one event and no
    //   value comes twice (see readInitialState).
    std::atomic<uint32_t> reports;
    // Empty when the input device was not found.
    const kernel::ControlDir sysfs_dir;
    sensors_event_t flush_event;
    InputFrame frame;  // poll thread only
    // Poll thread only: completions owed for flush answers an overflow may
    // have thrown away.
    int owed_completions;
    FlushLedger flush_ledger;
};

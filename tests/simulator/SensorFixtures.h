// A sensor list, events as the module gives them and a run of them, for the
// tests of the simulator's outputs and figures.
#pragma once

#include <stdint.h>

#include <initializer_list>

#include <hardware/sensors.h>

#include "tests/support/SensorEvents.h"

#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"

namespace test {

inline sensor_t row(const char* name, int handle, const char* string_type, int min_delay,
                    uint64_t flags) {
    sensor_t sensor{};
    sensor.name = name;
    sensor.handle = handle;
    sensor.stringType = string_type;
    sensor.minDelay = min_delay;
    sensor.flags = flags;
    return sensor;
}

inline const sensor_t kList[] = {
    row("Rear Ambient Light", 4, "com.zembrak.sensor.bio_alc", 10000, 0),
    row("MAX86907", 3, "com.zembrak.sensor.bio", 10000, 0),
    row("Grip Sensor", 11, "com.zembrak.sensor.grip", 0, SENSOR_FLAG_ON_CHANGE_MODE),
};

inline sensors_event_t dataEvent(int handle, int type, std::initializer_list<float> values) {
    sensors_event_t event{};
    event.version = sizeof(sensors_event_t);
    event.sensor = handle;
    event.type = type;
    event.timestamp = 1234567890123;
    int i = 0;
    for (float value : values) event.data[i++] = value;
    return event;
}

// Samples at 100 Hz, each written 0.5 ms before it arrives.
inline void hundredHertz(int events, simulator::RunStatistics* statistics,
                         simulator::SampleWrites* writes) {
    statistics->addSensor(kList[1], 10000000, 0);
    for (int i = 0; i < events; ++i) {
        sensors_event_t event = dataEvent(3, 0x10019, {static_cast<float>(i)});
        event.timestamp = 1000000 + i * 10000000LL;
        writes->record(3, event.timestamp - 200000);
        statistics->onEvent(event, event.timestamp + 300000);
    }
}

}  // namespace test

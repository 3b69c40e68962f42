// Events as the module's drivers write them, for the suites that check
// what the drivers, the fuzz harnesses and the simulator make of them.
#pragma once

#include <hardware/sensors.h>

namespace test {

// A flush-complete record for handle, as every driver writes it.
inline sensors_event_t flushComplete(int handle, int what = META_DATA_FLUSH_COMPLETE) {
    sensors_event_t event{};
    event.version = META_DATA_VERSION;
    event.type = SENSOR_TYPE_META_DATA;
    event.meta_data.what = what;
    event.meta_data.sensor = handle;
    return event;
}

}  // namespace test

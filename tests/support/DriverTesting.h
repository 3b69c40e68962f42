// What the suites that drive one driver on the simulated phone share.
#pragma once

#include <poll.h>
#include <stdint.h>

#include <gtest/gtest.h>
#include <hardware/sensors.h>

#include "drivers/base/SensorBase.h"
#include "sim/Phone.h"

namespace test {

// The flush bits of every driver, as a reader on another thread sees them.
inline uint32_t flushState() {
    return __atomic_load_n(&SensorBase::flush_state, __ATOMIC_ACQUIRE);
}

// A phone whose kernel leaves the flush files unanswered, so that a test
// sends the answers itself.
inline sim::PhoneConfig quietKernel() {
    sim::PhoneConfig config;
    config.kernel_answers = false;
    return config;
}

inline bool waitReadable(int fd, int timeout_ms = 5000) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, timeout_ms) == 1;
}

// The driver's readEvents once its device is readable, so that a missing
// record fails the test instead of blocking it; -1 then.
template <typename Driver>
int readWhenReady(Driver& driver, sensors_event_t* out, int count) {
    if (!waitReadable(driver.getFd())) {
        ADD_FAILURE() << "the device never became readable";
        return -1;
    }
    return driver.readEvents(out, count);
}

}  // namespace test

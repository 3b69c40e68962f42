// Test access to the heart-rate driver on the simulated phone: its protected
// state, a trace of the calls it makes through its virtual table interleaved
// with its writes to the kernel's enable file, and event reading helpers.
#pragma once

#include <poll.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <android/log.h>

#include "drivers/hrm/HrmSensor_common.h"
#include "sim/Phone.h"
#include "tests/support/DriverTesting.h"
#include "tests/support/KnownErrors.h"

namespace test {

class HrmProbe : public HrmSensor_common {
public:
    // phone may be null when the trace is not needed. Its chip's flicker
    // library is usually not on the library path; tests of the binding
    // declare the lines they expect with their counts.
    explicit HrmProbe(sim::Phone* phone = nullptr) : phone(phone) {
        test::expectNoFlickerLibrary().anyTimes();
    }

    using HrmSensor_common::active_mode;
    using HrmSensor_common::ambient_stop_pending;
    using HrmSensor_common::chip_name;
    using HrmSensor_common::chip_type;
    using HrmSensor_common::debug_level;
    using HrmSensor_common::enabled_mode_mask;
    using HrmSensor_common::flicker_lib;
    using HrmSensor_common::hrm_dev_fd;
    using HrmSensor_common::last_prox_value;
    using HrmSensor_common::mode_depth;
    using HrmSensor_common::mode_stack;
    using HrmSensor_common::pending_flags;
    using HrmSensor_common::prox_threshold;
    using HrmSensor_common::qor_flicker_bound;

    int enableFlicker(int en) override {
        note("flicker:" + std::to_string(en));
        return HrmSensor_common::enableFlicker(en);
    }
    // The capture itself is another part's business; only the calls count.
    int logPPGData(int on) override {
        note("capture:" + std::to_string(on));
        return 0;
    }
    void saveChData(unsigned int* channels, int sum_ir, int sum_red) override {
        saved.push_back({std::vector<unsigned int>(channels, channels + 8), sum_ir, sum_red});
    }

    // Enable-file writes ("enable:N") and calls ("flicker:N", "capture:N") in
    // the order they happened.
    const std::vector<std::string>& trace() {
        syncWrites();
        return calls;
    }

    struct SavedRow {
        std::vector<unsigned int> channels;
        int sum_ir;
        int sum_red;
    };
    std::vector<SavedRow> saved;

private:
    void note(const std::string& call) {
        syncWrites();
        calls.push_back(call);
    }
    void syncWrites() {
        if (phone == nullptr) return;
        const auto writes = phone->writes(sim::Phone::enablePath(sim::Phone::kHrmNumber));
        for (; seen_writes < writes.size(); ++seen_writes)
            calls.push_back("enable:" + std::string(writes[seen_writes].c_str()));
    }

    sim::Phone* phone;
    size_t seen_writes = 0;
    std::vector<std::string> calls;
};

// Sets or clears "ro.debug_level" for the drivers constructed while it lives.
class DebugLevel {
public:
    explicit DebugLevel(const char* value) {
        if (value)
            setenv("ro.debug_level", value, 1);
        else
            unsetenv("ro.debug_level");
    }
    ~DebugLevel() { unsetenv("ro.debug_level"); }
};

// One readEvents call, made once the input is readable (or at once when
// events are parked); -1000 when nothing arrives within the timeout.
inline int readOnce(HrmSensor_common& driver, sensors_event_t* events, int count) {
    if (!driver.hasPendingEvents() && !waitReadable(driver.getFd())) return -1000;
    return driver.readEvents(events, count);
}

// Reads until `wanted` events have come or the input stays quiet.
inline std::vector<sensors_event_t> readEventsUntil(HrmSensor_common& driver, size_t wanted) {
    std::vector<sensors_event_t> got;
    sensors_event_t events[16];
    while (got.size() < wanted) {
        const int n = readOnce(driver, events, 16);
        if (n < 0) break;
        got.insert(got.end(), events, events + n);
    }
    return got;
}

}  // namespace test

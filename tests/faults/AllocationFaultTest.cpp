// A ring whose array cannot be allocated: the module's objects are linked
// into this program with malloc wrapped (-Wl,--wrap=malloc), so one
// allocation of a chosen size can be made to fail.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <hardware/sensors.h>
#include <linux/input.h>

#include "drivers/base/InputEventCircularReader.h"
#include "sim/Phone.h"
#include "tests/support/EventCollector.h"
#include "tests/support/KnownErrors.h"

extern "C" void* __real_malloc(size_t size);
extern struct sensors_module_t HAL_MODULE_INFO_SYM;

namespace {

std::atomic<size_t> failing_size{0};

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
    size_t armed = size;
    if (size != 0 && failing_size.compare_exchange_strong(armed, 0)) return nullptr;
    return __real_malloc(size);
}

namespace {

struct RingCase {
    const char* driver;
    size_t capacity;
};

class RingAllocation : public testing::TestWithParam<RingCase> {};

// Each driver's ring holds twice its capacity in records.
TEST_P(RingAllocation, FailsTheOpenWithOutOfMemory) {
    test::expectNoFlickerLibrary().anyTimes();
    sim::Phone phone;
    const int before = test::deviceDescriptors();
    hw_device_t* device = nullptr;
    failing_size = 2 * GetParam().capacity * sizeof(input_event);
    EXPECT_EQ(HMI.common.methods->open(&HMI.common, SENSORS_HARDWARE_POLL, &device), -ENOMEM);
    EXPECT_EQ(failing_size.load(), 0u) << "the ring never asked for its array";
    failing_size = 0;
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(test::deviceDescriptors(), before);

    // With memory, the same open succeeds.
    ASSERT_EQ(HMI.common.methods->open(&HMI.common, SENSORS_HARDWARE_POLL, &device), 0);
    EXPECT_EQ(device->close(device), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RingAllocation,
                         testing::Values(RingCase{"HeartRate", 7}, RingCase{"Grip", 4},
                                         RingCase{"Meta", 3}),
                         [](const testing::TestParamInfo<RingCase>& info) {
                             return std::string(info.param.driver);
                         });

TEST(RingAllocation, AFailedRingIsEmptyAndFull) {
    failing_size = 2 * 5 * sizeof(input_event);
    InputEventCircularReader ring(5);
    EXPECT_FALSE(ring.allocated());
    const input_event* record = nullptr;
    EXPECT_EQ(ring.readEvent(&record), 0);
    EXPECT_EQ(ring.fill(-1), 0);  // full: reads nothing
}

}  // namespace

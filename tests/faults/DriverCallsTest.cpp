// The drivers built directly on the simulated phone, under interposed C
// library calls: flush writes that write no byte, and a grip frame decoded
// while enable reads the grip's state.
#include <errno.h>
#include <poll.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <linux/input.h>

#include "drivers/base/MetaEvent.h"
#include "drivers/base/sensor_constants.h"
#include "drivers/grip/GripSensor.h"
#include "drivers/hrm/HrmSensor_common.h"
#include "sim/Phone.h"
#include "tests/faults/Interpose.h"
#include "tests/support/DriverTesting.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/KnownErrors.h"

namespace {

// ---- flush writes that write no byte ----------------------------------------

struct FlushPath {
    const char* name;
    std::function<std::unique_ptr<SensorBase>()> make;
    int handle;
    const char* path;
    std::string error;
    // The bookkeeping of a request sent: the default flush's bit.
    uint32_t outstanding;
};

void PrintTo(const FlushPath& path, std::ostream* os) {
    *os << path.name;
}

class EmptyFlushWrite : public testing::TestWithParam<FlushPath> {
protected:
    EmptyFlushWrite() { SensorBase::flush_state = 0; }
    ~EmptyFlushWrite() override {
        faults::clearRules();
        SensorBase::flush_state = 0;
    }
};

// The kernel got no request, so no answer would ever come: the service must
// not wait for one.
TEST_P(EmptyFlushWrite, FailsAndKeepsNothingOutstanding) {
    const FlushPath& c = GetParam();
    test::expectNoFlickerLibrary().anyTimes();
    sim::Phone phone(test::quietKernel());
    const std::unique_ptr<SensorBase> driver = c.make();
    faults::addRule({faults::Call::kWrite, c.path, 0, -1, SIZE_MAX});
    EXPECT_EQ(driver->flush(c.handle), -EIO);
    test::expectError(c.error).times(1);
    EXPECT_EQ(test::flushState(), 0u);
    EXPECT_TRUE(phone.writes(c.path).empty());
    faults::clearRules();
    EXPECT_EQ(driver->flush(c.handle), 0);
    EXPECT_EQ(test::flushState(), c.outstanding);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptyFlushWrite,
    testing::Values(FlushPath{"HeartRate", [] { return std::make_unique<HrmSensor_common>(); },
                              HANDLE_BIO, kernel::path::kHrmFlush,
                              "HrmSensor_common::flush OUT, return -5", 0},
                    FlushPath{"Grip", [] { return std::make_unique<GripSensor>(); }, HANDLE_GRIP,
                              kernel::path::kGripFlush, "GripSensor::flush OUT, return -5", 0},
                    // The default flush, which the flush-completion driver keeps.
                    FlushPath{"Default", [] { return std::make_unique<MetaEvent>(); }, 5,
                              kernel::path::kSensorDevFlush,
                              "SensorBase::failed flush write. handle(5), ret(-5)", 1u << 5}),
    [](const testing::TestParamInfo<FlushPath>& info) { return std::string(info.param.name); });

// ---- the grip's initial state ------------------------------------------------

// While enable reads the axis, the kernel reports the same state and the
// poll thread decodes it, as the hook does here, on the enabling thread.
struct FrameDuringRead {
    sim::Phone* phone;
    GripSensor* grip;
    sensors_event_t out[4];
    int decoded = -1;
};

void decodeAFrame(unsigned long request, void* context) {
    if (request != EVIOCGABS(GRIP_STATE_AXIS)) return;
    auto* race = static_cast<FrameDuringRead*>(context);
    faults::setIoctlHook(nullptr, nullptr);
    race->phone->grip().send({{EV_REL, GRIP_STATE_CODE, 1}, {EV_SYN, SYN_REPORT, 0}});
    pollfd pfd{race->grip->getFd(), POLLIN, 0};
    if (poll(&pfd, 1, 5000) == 1) race->decoded = race->grip->readEvents(race->out, 4);
}

// The frame's event is the state at the enabling: the state read meanwhile
// would only repeat it.
TEST(GripInitialState, AFrameDecodedDuringTheReadEndsInOneEvent) {
    sim::Phone phone;
    phone.grip().setAbs(GRIP_STATE_AXIS, 0);
    GripSensor grip;
    FrameDuringRead race{&phone, &grip, {}};
    faults::setIoctlHook(decodeAFrame, &race);
    ASSERT_EQ(grip.enable(HANDLE_GRIP, 1), 0);
    faults::setIoctlHook(nullptr, nullptr);
    ASSERT_EQ(race.decoded, 1);
    EXPECT_EQ(race.out[0].sensor, HANDLE_GRIP);
    EXPECT_EQ(race.out[0].data[0], 0.0f);
    EXPECT_FALSE(grip.hasPendingEvents());
    // A later frame is delivered as ever.
    phone.grip().send({{EV_REL, GRIP_STATE_CODE, 2}, {EV_SYN, SYN_REPORT, 0}});
    pollfd pfd{grip.getFd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    sensors_event_t out[4];
    ASSERT_EQ(grip.readEvents(out, 4), 1);
    EXPECT_EQ(out[0].data[0], 5.0f);
}

// A grip driver switched on, whose initial state (released) the service took.
class GripTakenOn : public testing::Test {
protected:
    void SetUp() override {
        phone.grip().setAbs(GRIP_STATE_AXIS, 0);
        ASSERT_EQ(grip.enable(HANDLE_GRIP, 1), 0);
        ASSERT_EQ(grip.readEvents(out, 4), 1);
    }

    sim::Phone phone;
    GripSensor grip;
    sensors_event_t out[4] = {};
};

// The service switches the grip off and on; a value that the poll thread
// decodes during the new enabling's axis read (the hook decodes it here)
// withdraws the state that read, and the poll loop, which saw the state
// waiting a moment before, calls for it. Poll never found the node
// readable: a read there would wait until the hand moves, and no sensor
// would deliver meanwhile.
TEST_F(GripTakenOn, AWithdrawnStateReadsNothing) {
    ASSERT_EQ(grip.enable(HANDLE_GRIP, 0), 0);
    FrameDuringRead race{&phone, &grip, {}};
    faults::setIoctlHook(decodeAFrame, &race);
    ASSERT_EQ(grip.enable(HANDLE_GRIP, 1), 0);
    faults::setIoctlHook(nullptr, nullptr);
    ASSERT_EQ(race.decoded, 1);
    pollfd pfd{grip.getFd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 0), 0);
    grip.setInputReadable(false);
    EXPECT_EQ(grip.readEvents(out, 4), 0);
}

// The service switches the grip off and on again (its last client left and
// a new one came) while the poll thread hands a value out: the state the new
// enabling reads is as new as that value, and is delivered after it.
struct OffAndOn {
    GripSensor* grip;
    int results[2];
};

void switchOffAndOn(void* context) {
    faults::setBootClockHook(nullptr, nullptr);
    auto* race = static_cast<OffAndOn*>(context);
    race->results[0] = race->grip->enable(HANDLE_GRIP, 0);
    race->results[1] = race->grip->enable(HANDLE_GRIP, 1);
}

TEST_F(GripTakenOn, AnOffAndOnWhileAValueGoesOutKeepsTheNewState) {
    // The hand closes: the kernel holds the new state and reports it.
    phone.grip().setAbs(GRIP_STATE_AXIS, 1);
    phone.grip().send({{EV_REL, GRIP_STATE_CODE, 2}, {EV_SYN, SYN_REPORT, 0}});
    pollfd pfd{grip.getFd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    // The value's timestamp is taken as it goes out.
    OffAndOn race{&grip, {-1, -1}};
    faults::setBootClockHook(switchOffAndOn, &race);
    ASSERT_EQ(grip.readEvents(out, 4), 1);
    faults::setBootClockHook(nullptr, nullptr);
    EXPECT_EQ(race.results[0], 0);
    EXPECT_EQ(race.results[1], 0);
    EXPECT_EQ(out[0].data[0], 5.0f);
    // The new client gets the state, as an enabling reports it.
    ASSERT_TRUE(grip.hasPendingEvents());
    ASSERT_EQ(grip.readEvents(out, 4), 1);
    EXPECT_EQ(out[0].data[0], 1.0f);
}

}  // namespace

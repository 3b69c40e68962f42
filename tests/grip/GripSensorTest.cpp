#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "drivers/grip/GripSensor.h"
#include "sim/Phone.h"
#include "tests/support/DriverTesting.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr int kInfo = ANDROID_LOG_INFO;
const char* const kTag = "SensorsBio";
constexpr int kGrip = 11;

using Writes = std::vector<std::string>;

// Control writes are compared byte for byte and include the terminating NUL, so "1" is expected as
// two bytes.
std::string withNul(const std::string& text) {
    return text + '\0';
}

class GripSensorTest : public testing::Test {
protected:
    GripSensorTest() : enable_path(sim::Phone::enablePath(sim::Phone::kGripNumber)) {}

    void expectGripEvent(const sensors_event_t& event, float value) {
        EXPECT_EQ(event.version, 104);
        EXPECT_EQ(event.sensor, kGrip);
        EXPECT_EQ(event.type, 0x10018);
        EXPECT_FLOAT_EQ(event.data[0], value);
        // The time differs from run to run, so it only has to be set.
        EXPECT_GT(event.timestamp, 0);
    }

    void expectFlushComplete(const sensors_event_t& event) {
        sensors_event_t expected;
        // The whole structure is compared with memcmp, so padding and unused fields must be zero
        // on both sides. A timestamp or type in a flush answer would fail the test.
        memset(&expected, 0, sizeof(expected));
        expected.version = 2;
        expected.meta_data.what = 1;
        expected.meta_data.sensor = kGrip;
        EXPECT_EQ(memcmp(&event, &expected, sizeof(event)), 0)
            << "sensor " << event.sensor << " what " << event.meta_data.what << " handle "
            << event.meta_data.sensor;
    }

    // Enables the sensor and takes the state its enabling read from the
    // axis, which holds 0 (released) unless the test set it.
    void enableAndTakeTheState() {
        ASSERT_EQ(grip->enable(kGrip, 1), 0);
        ASSERT_TRUE(grip->hasPendingEvents());
        ASSERT_EQ(grip->readEvents(out, 4), 1);
        expectGripEvent(out[0], 0.0f);
    }

    // Calls until n events have come, taking what is pending without a
    // wait; fewer when the device stays quiet.
    std::vector<sensors_event_t> readUntil(size_t n) {
        std::vector<sensors_event_t> got;
        while (got.size() < n) {
            pollfd pfd{grip->getFd(), POLLIN, 0};
            if (!grip->hasPendingEvents() && poll(&pfd, 1, 5000) != 1) break;
            const int count = grip->readEvents(out, 4);
            if (count < 0) break;
            got.insert(got.end(), out, out + count);
        }
        return got;
    }

    // Member order matters: the phone must exist before the driver looks for its device, and the
    // log capture before the driver logs its construction. Destruction runs in reverse, so the
    // driver can still write its control file.
    sim::Phone phone;
    test::LogCapture log;
    const std::string enable_path;
    std::unique_ptr<GripSensor> grip = std::make_unique<GripSensor>();
    sensors_event_t out[4];
};

TEST_F(GripSensorTest, ConstructionFindsDeviceAndLogs) {
    EXPECT_GE(grip->getFd(), 0);
    EXPECT_FALSE(grip->hasPendingEvents());
    EXPECT_TRUE(log.contains(kInfo, kTag, "GripSensor: generated"));
}

TEST_F(GripSensorTest, EnableWritesOneAndDeliversAxisValueUnscaled) {
    // Set before enabling, because enable itself reads the axis and queues the value as a first
    // event.
    phone.grip().setAbs(9, 1);
    EXPECT_EQ(grip->enable(kGrip, 1), 0);
    EXPECT_EQ(phone.writes(enable_path), Writes({withNul("1")}));
    EXPECT_TRUE(log.contains(kInfo, kTag, "GripSensor: enable handle = 11 en = 1"));
    EXPECT_TRUE(log.contains(kInfo, kTag, "GripSensor: setInitialState(1)"));
    ASSERT_TRUE(grip->hasPendingEvents());
    ASSERT_EQ(grip->readEvents(out, 4), 1);
    // The axis value is passed on as it is. The same 1 in a relative record would come out as 0,
    // as the scale cases below show.
    expectGripEvent(out[0], 1.0f);
    EXPECT_FALSE(grip->hasPendingEvents());
}

TEST_F(GripSensorTest, RepeatedValueWritesNothing) {
    // The driver starts disabled, so this call repeats the current state and must not write
    // either.
    EXPECT_EQ(grip->enable(kGrip, 0), 0);
    EXPECT_EQ(grip->enable(kGrip, 1), 0);
    EXPECT_EQ(grip->enable(kGrip, 1), 0);
    EXPECT_EQ(phone.writes(enable_path), Writes({withNul("1")}));
    EXPECT_EQ(log.count(kInfo, kTag, "GripSensor: enable handle = 11 en = 1"), 1);
}

// Any non-zero flag switches the sensor on, written as the kernel's "1".
TEST_F(GripSensorTest, OtherNonZeroValuesEnable) {
    for (int en : {2, -1, INT_MAX}) {
        phone.clearWrites(enable_path);
        EXPECT_EQ(grip->enable(kGrip, en), 0);
        // Must write nothing, which shows that the odd value was stored as plain "on". The disable
        // after it puts the driver back for the next value.
        EXPECT_EQ(grip->enable(kGrip, 1), 0);
        EXPECT_EQ(grip->enable(kGrip, 0), 0);
        EXPECT_EQ(phone.writes(enable_path), Writes({withNul("1"), withNul("0")})) << en;
    }
}

TEST_F(GripSensorTest, FailedAxisReadLeavesNothingPending) {
    phone.grip().failAxisRequests(true);
    EXPECT_EQ(grip->enable(kGrip, 1), 0);
    EXPECT_FALSE(grip->hasPendingEvents());
    EXPECT_EQ(log.messages(kTag),
              Writes({"I/GripSensor: generated", "I/GripSensor: enable handle = 11 en = 1"}));
}

TEST_F(GripSensorTest, PendingEventComesAloneEvenWithInputWaiting) {
    phone.grip().setAbs(9, 0);
    ASSERT_EQ(grip->enable(kGrip, 1), 0);
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    ASSERT_EQ(grip->readEvents(out, 4), 1);
    expectGripEvent(out[0], 0.0f);
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    expectGripEvent(out[0], 5.0f);
}

// A raw record value and the event value expected from it, (raw - 1) * 5.
struct ScaleCase {
    int32_t raw;
    float value;
};

class GripScale : public GripSensorTest, public testing::WithParamInterface<ScaleCase> {};

// The kernel reports the state plus one; the module scales it by 5.
TEST_P(GripScale, KernelValueIsOffsetAndScaled) {
    enableAndTakeTheState();
    phone.grip().send({{EV_REL, 9, GetParam().raw}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    expectGripEvent(out[0], GetParam().value);
    EXPECT_TRUE(
        log.contains(kInfo, kTag, "GripSensor: grip data = " + std::to_string(GetParam().raw)));
}

INSTANTIATE_TEST_SUITE_P(Values, GripScale,
                         // The input core passes no relative value of 0.
                         testing::Values(ScaleCase{1, 0.0f}, ScaleCase{2, 5.0f},
                                         ScaleCase{-1, -10.0f}, ScaleCase{3, 10.0f},
                                         ScaleCase{INT_MIN, (INT_MIN - 1.0f) * 5.0f}));

// The kernel hands out whole frames only; one longer than the driver's ring
// reaches it in parts.
TEST_F(GripSensorTest, ValueWithoutFrameEndIsKeptForTheNextOne) {
    enableAndTakeTheState();
    phone.grip().send(
        {{EV_REL, 9, 3}, {EV_REL, 9, 3}, {EV_REL, 9, 3}, {EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 0);
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    expectGripEvent(out[0], 5.0f);
}

TEST_F(GripSensorTest, CountLimitLeavesRecordsInTheReader) {
    enableAndTakeTheState();
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}, {EV_REL, 15, 1}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 1), 1);
    expectGripEvent(out[0], 5.0f);
    // The flush answer left in the ring is pending and delivered without a
    // read: the descriptor has nothing, and reading it would block.
    ASSERT_TRUE(grip->hasPendingEvents());
    ASSERT_EQ(grip->readEvents(out, 4), 1);
    expectFlushComplete(out[0]);
    EXPECT_FALSE(grip->hasPendingEvents());
    // Its sync record ends no grip sample; the next value does.
    phone.grip().send({{EV_REL, 9, 1}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    expectGripEvent(out[0], 0.0f);
}

TEST_F(GripSensorTest, AFlushAnswersSyncEndsNoGripSample) {
    enableAndTakeTheState();
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    phone.grip().send({{EV_REL, 15, 1}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    expectFlushComplete(out[0]);
    // A frame with a value still ends in its sample, flush answer or not.
    phone.grip().send({{EV_REL, 15, 1}, {EV_REL, 9, 1}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 2);
    expectFlushComplete(out[0]);
    expectGripEvent(out[1], 0.0f);
}

TEST_F(GripSensorTest, DisabledGivesFlushAnswersOnly) {
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 0);
    phone.grip().send({{EV_REL, 15, 1}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    expectFlushComplete(out[0]);
}

// Without a state read at the enabling, a frame without the state code
// (the input core passes no sync alone) repeats the value decoded before
// the disabling.
TEST_F(GripSensorTest, ValueSurvivesDisableAndEnable) {
    phone.grip().failAxisRequests(true);
    ASSERT_EQ(grip->enable(kGrip, 1), 0);
    phone.grip().send({{EV_REL, 9, 3}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    ASSERT_EQ(grip->enable(kGrip, 0), 0);
    ASSERT_EQ(grip->enable(kGrip, 1), 0);
    phone.grip().send({{EV_REL, 3, 1}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    expectGripEvent(out[0], 10.0f);
    test::expectError("GripSensor: unknown code (code=3)").times(1);
}

TEST_F(GripSensorTest, FlushIsAnsweredWithFlushComplete) {
    EXPECT_EQ(grip->flush(kGrip), 0);
    EXPECT_EQ(phone.writes(kernel::path::kGripFlush), Writes({withNul("11")}));
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    expectFlushComplete(out[0]);
}

TEST_F(GripSensorTest, FlushOfAnotherHandleIsRefused) {
    EXPECT_EQ(grip->flush(5), -1);
    test::expectError("GripSensor::flush, wrong handle 5").times(1);
    EXPECT_TRUE(phone.writes(kernel::path::kGripFlush).empty());
}

TEST_F(GripSensorTest, FlushWithoutFileFails) {
    phone.testbed().removeControlFile(kernel::path::kGripFlush);
    EXPECT_EQ(grip->flush(kGrip), -1);
    test::expectError("GripSensor::flush OUT, return -1, fd error").times(1);
}

TEST_F(GripSensorTest, FailedFlushWriteIsReturned) {
    // The machine's /dev/full opens for writing and fails every write.
    phone.testbed().removeControlFile(kernel::path::kGripFlush);
    phone.testbed().symlink("/dev/full", kernel::path::kGripFlush);
    EXPECT_EQ(grip->flush(kGrip), -1);
    test::expectError("GripSensor::flush OUT, return -1").times(1);
}

// The axis read alone, whatever the enable state: while disabled the event
// is taken and dropped.
TEST_F(GripSensorTest, InitialStateWhileDisabledIsDropped) {
    phone.grip().setAbs(9, 1);
    EXPECT_EQ(grip->setInitialState(), 0);
    EXPECT_TRUE(log.contains(kInfo, kTag, "GripSensor: setInitialState(1)"));
    // The event is queued even while disabled; the read below discards it, returns 0 and clears
    // the pending state.
    ASSERT_TRUE(grip->hasPendingEvents());
    EXPECT_EQ(grip->readEvents(out, 4), 0);
    EXPECT_FALSE(grip->hasPendingEvents());
    EXPECT_TRUE(phone.writes(enable_path).empty());
}

TEST_F(GripSensorTest, DelayWithoutFileFailsQuietly) {
    const std::string delay_path = sim::Phone::pollDelayPath(sim::Phone::kGripNumber);
    phone.testbed().removeControlFile(delay_path);
    // Drops the line logged at construction, so the empty list below speaks for setDelay alone.
    log.clear();
    EXPECT_EQ(grip->setDelay(kGrip, 200000000), -1);
    EXPECT_TRUE(log.messages(kTag).empty()) << testing::PrintToString(log.messages(kTag));
}

TEST_F(GripSensorTest, DelayAndBatchWritePeriod) {
    const std::string delay_path = sim::Phone::pollDelayPath(sim::Phone::kGripNumber);
    EXPECT_EQ(grip->setDelay(kGrip, 200000000), 0);
    // The third argument of batch is the period, and it goes to the same file as setDelay's value.
    EXPECT_EQ(grip->batch(kGrip, 0, 20000000, 0), 0);
    EXPECT_EQ(phone.writes(delay_path), Writes({withNul("200000000"), withNul("20000000")}));
}

TEST_F(GripSensorTest, EnableFileMissingKeepsState) {
    phone.testbed().removeControlFile(enable_path);
    EXPECT_EQ(grip->enable(kGrip, 1), -1);
    test::expectError("GripSensor: enable error fd = -1").times(1);
    phone.testbed().addControlFile(enable_path);
    // Had the failed call recorded the sensor as on, this one would count as a repeat and write
    // nothing.
    EXPECT_EQ(grip->enable(kGrip, 1), 0);
    EXPECT_EQ(phone.writes(enable_path), Writes({withNul("1")}));
}

// The service never retries a disable: the sensor is off for the driver
// whatever the kernel said, and the next enabling starts afresh.
TEST_F(GripSensorTest, FailedDisableStillSwitchesOff) {
    phone.grip().setAbs(9, 1);
    ASSERT_EQ(grip->enable(kGrip, 1), 0);
    ASSERT_EQ(readUntil(1).size(), 1u);
    phone.testbed().removeControlFile(enable_path);
    EXPECT_EQ(grip->enable(kGrip, 0), -1);
    test::expectError("GripSensor: enable error fd = -1").times(1);
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    EXPECT_EQ(test::readWhenReady(*grip, out, 4), 0);
    phone.testbed().addControlFile(enable_path);
    EXPECT_EQ(grip->enable(kGrip, 1), 0);
    const Writes writes = phone.writes(enable_path);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), withNul("1"));
    ASSERT_TRUE(grip->hasPendingEvents());
    ASSERT_EQ(grip->readEvents(out, 4), 1);
    expectGripEvent(out[0], 1.0f);
}

// ---- the kernel's overflow marker --------------------------------------------

// The evdev marker of an overflow: the kernel queues it with the newest
// record after throwing everything unread away.
const sim::Event kDropped{EV_SYN, SYN_DROPPED, 0};
// Stands for a flush-complete event among the expected grip values.
constexpr float kFlushComplete = -1000.0f;

struct OverflowCase {
    const char* name;
    std::vector<sim::Event> records;
    int32_t axis;  // the state the kernel holds after them
    std::vector<float> events;
};

void PrintTo(const OverflowCase& c, std::ostream* os) {
    *os << c.name;
}

class Overflow : public GripSensorTest, public testing::WithParamInterface<OverflowCase> {};

// A change among the discarded records would stay lost while the hand holds
// still: after the next SYN_REPORT the state is read again and reported as
// the stream reports it (a held grip stays 5.0, never the enabling's
// unscaled 1.0). Every case ends with a whole frame.
TEST_P(Overflow, ReadsTheStateAgainAfterTheDiscardedRecords) {
    const OverflowCase& c = GetParam();
    phone.grip().setAbs(9, 1);
    ASSERT_EQ(grip->enable(kGrip, 1), 0);
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    ASSERT_EQ(readUntil(2).size(), 2u);
    phone.grip().setAbs(9, c.axis);
    std::vector<sim::Event> records = c.records;
    records.insert(records.end(), {{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    phone.grip().send(records);
    const std::vector<sensors_event_t> events = readUntil(c.events.size() + 1);
    ASSERT_EQ(events.size(), c.events.size() + 1);
    for (size_t i = 0; i < c.events.size(); ++i) {
        if (c.events[i] == kFlushComplete)
            expectFlushComplete(events[i]);
        else
            expectGripEvent(events[i], c.events[i]);
    }
    expectGripEvent(events.back(), 5.0f);
    EXPECT_FALSE(grip->hasPendingEvents());
    EXPECT_EQ(
        log.count(ANDROID_LOG_WARN, kTag, "GripSensor::readEvents, events dropped by the kernel"),
        1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Overflow,
    testing::Values(
        // The release frame went, all but its sync record.
        OverflowCase{"WhileTheGripChanges", {kDropped, {EV_SYN, SYN_REPORT, 0}}, 0, {0.0f}},
        OverflowCase{"MidFrame",
                     {{EV_REL, 9, 2},
                      kDropped,
                      {EV_REL, 9, 1},
                      {EV_SYN, SYN_MT_REPORT, 0},
                      {EV_SYN, SYN_REPORT, 0}},
                     0,
                     {0.0f}},
        // Right after a flush request: its answer is the newest record.
        OverflowCase{"RightAfterAFlushRequest",
                     {kDropped, {EV_REL, 15, 1}, {EV_SYN, SYN_REPORT, 0}},
                     1,
                     {kFlushComplete, 5.0f}},
        OverflowCase{"FlushAnswerInTheFrameInProgress",
                     {{EV_REL, 15, 1}, kDropped, {EV_REL, 9, 1}, {EV_SYN, SYN_REPORT, 0}},
                     0,
                     {kFlushComplete, 0.0f}}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return std::string(info.param.name); });

TEST_F(GripSensorTest, DestroyingEnabledDriverDisablesIt) {
    ASSERT_EQ(grip->enable(kGrip, 1), 0);
    // Destroys the driver while the phone and the log capture still exist, so its last write and
    // log line can be checked.
    grip.reset();
    EXPECT_EQ(phone.writes(enable_path), Writes({withNul("1"), withNul("0")}));
    EXPECT_TRUE(log.contains(kInfo, kTag, "GripSensor: enable handle = 11 en = 0"));
}

TEST_F(GripSensorTest, DestroyingDisabledDriverWritesNothing) {
    grip.reset();
    EXPECT_TRUE(phone.writes(enable_path).empty());
}

TEST_F(GripSensorTest, ReadErrorsAreLoggedAndGiveNothing) {
    EXPECT_EQ(grip->readEvents(out, 0), 0);
    test::expectError("GripSensor: count is small(count=0)").times(1);
    // With no input waiting, a blocking read would hang the test. Non-blocking, it fails with
    // EAGAIN, the -11 in the log, while readEvents itself returns 0.
    ASSERT_EQ(fcntl(grip->getFd(), F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(grip->readEvents(out, 4), 0);
    test::expectError("InputEventCircularReader::fill, failed to read event(-1)").times(1);
    test::expectError("GripSensor: wrong fill(-11)").times(1);
}

// As evdev answers a reader of a device that has gone.
TEST_F(GripSensorTest, UnpluggedDeviceFailsTheFill) {
    enableAndTakeTheState();
    phone.grip().vanish();
    EXPECT_EQ(test::readWhenReady(*grip, out, 4), 0);
    test::expectError("InputEventCircularReader::fill, failed to read event(-1)").times(1);
    test::expectError("GripSensor: wrong fill(-19)").times(1);
}

TEST_F(GripSensorTest, UnknownRecordsAreSkippedWithLog) {
    enableAndTakeTheState();
    phone.grip().send({{EV_REL, 3, 1}, {EV_ABS, 9, 1}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(*grip, out, 4), 1);
    test::expectError("GripSensor: unknown code (code=3)").times(1);
    test::expectError("GripSensor: unknown event (type=3, code=9)").times(1);
}

// Control calls on one thread while the poll thread collects events.
TEST_F(GripSensorTest, ControlAndPollThreadsShareStateSafely) {
    phone.grip().setAbs(9, 1);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; i < 200; ++i) {
            grip->enable(kGrip, i % 2 == 0 ? 1 : 0);
            grip->setInitialState();
        }
        grip->enable(kGrip, 0);
        done = true;
    });
    int rounds = 0;
    while (!done || grip->hasPendingEvents()) {
        if (rounds++ % 8 == 0) phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
        // As the poll loop calls: the driver is told whether the node was
        // readable, as a state it was called for may be withdrawn meanwhile.
        pollfd pfd{grip->getFd(), POLLIN, 0};
        const bool readable = poll(&pfd, 1, grip->hasPendingEvents() ? 0 : 10) == 1;
        if (readable || grip->hasPendingEvents()) {
            grip->setInputReadable(readable);
            EXPECT_GE(grip->readEvents(out, 4), 0);
        }
    }
    control.join();
    EXPECT_EQ(phone.writes(enable_path).back(), withNul("0"));
}

// Holds no driver: the test builds its own after changing the working directory.
class GripWithoutDevice : public testing::Test {
protected:
    static sim::PhoneConfig noGrip() {
        sim::PhoneConfig config;
        config.grip = false;
        return config;
    }

    sim::Phone phone{noGrip()};
    test::LogCapture log;
};

// Without a control directory the attribute names alone must not be opened
// relative to the working directory.
TEST_F(GripWithoutDevice, ControlCallsFailAndOpenNothing) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/grip-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string enable_file = std::string(dir) + "/enable";
    const std::string delay_file = std::string(dir) + "/poll_delay";
    // Empty decoys named like the attributes. A driver that opened a bare name would find them
    // here and leave text in them.
    std::ofstream(enable_file).close();
    std::ofstream(delay_file).close();
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    {
        // The inner scope also runs the destructor inside the decoy directory, so a write made
        // there would show in the files too.
        GripSensor grip;
        EXPECT_EQ(grip.getFd(), -1);
        EXPECT_EQ(grip.enable(kGrip, 1), -1);
        EXPECT_EQ(grip.setDelay(kGrip, 200000000), -1);
        EXPECT_FALSE(grip.hasPendingEvents());
    }
    ASSERT_EQ(chdir(previous), 0);
    std::ifstream enable_in(enable_file), delay_in(delay_file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(enable_in), {}), "");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(delay_in), {}), "");
    unlink(enable_file.c_str());
    unlink(delay_file.c_str());
    rmdir(dir);
    EXPECT_TRUE(log.contains(kInfo, kTag, "GripSensor: generated"));
    // Exactly one error is expected: setDelay fails without logging, and the destructor has
    // nothing to disable after the failed enable.
    test::expectError("GripSensor: enable error fd = -1").times(1);
}

}  // namespace

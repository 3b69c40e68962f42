// End to end: the built module loaded with dlopen, a poll device opened
// through HMI and driven only through its record's callbacks, against the
// simulated phone, whose kernel answers flushes.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "sim/Phone.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/EventCollector.h"
#include "tests/support/HalModule.h"
#include "tests/support/KnownErrors.h"
#include "tests/support/LogCapture.h"

namespace {

using Events = std::vector<sensors_event_t>;
using Writes = std::vector<std::string>;

// Handles 3, 6 and 7 share the heart-rate node and its driver, while 11 has the grip node to
// itself.
constexpr int kGripHandle = 11;
constexpr int kRawPpgHandle = 3;
constexpr int kLedIrHandle = 6;
constexpr int kLedRedHandle = 7;
constexpr int kSensorTypeBio = 0x10019;
constexpr int kSensorTypeGrip = 0x10018;

// A control file write: the decimal text and its NUL.
std::string kernelText(int64_t value) {
    // The NUL is added as a counted string, since appending the literal "\0" would add nothing.
    // 20000000 becomes nine bytes.
    return std::to_string(value) + std::string(1, '\0');
}

// One raw PPG sample whose five values are base, base + 1, ... (sent + 1).
std::vector<sim::Event> ppgFrame(int base) {
    std::vector<sim::Event> frame;
    // ppgFrame(10) sends 11 to 15 on codes 0 to 4, and the driver reports 10 to 14. The Linux
    // input core drops relative events of value 0, so a reading of 0 could not arrive without the
    // added one.
    for (uint16_t code = 0; code < 5; ++code) frame.push_back({EV_REL, code, base + code + 1});
    frame.push_back({EV_SYN, 0, 0});
    return frame;
}

// State 0 is sent as 1 and state 1 as 2. The driver reports the state times five, so these become
// 0 and 5.
std::vector<sim::Event> gripFrame(int state) {
    return {{EV_REL, 9, state + 1}, {EV_SYN, 0, 0}};
}

// Keeps arrival order. Meta records are left out so that a flush complete is never counted as a
// sample.
Events ofSensor(const Events& events, int handle) {
    Events kept;
    for (const sensors_event_t& event : events)
        if (event.type != SENSOR_TYPE_META_DATA && event.sensor == handle) kept.push_back(event);
    return kept;
}

class PollDeviceTest : public ::testing::Test {
protected:
    // Each poll device opened builds a heart-rate driver.
    void SetUp() override { test::expectNoFlickerLibrary().anyTimes(); }
    void startCollecting(int buffer_size = 16) {
        // A poll can stay blocked while no sensor is enabled. The callback gives the collector a
        // way to cause an event itself.
        collector = std::make_unique<test::EventCollector>(
            device, [this] { answerAFlush(); }, buffer_size);
    }
    // A grip flush answer: an event whatever the grip sensor's state.
    void answerAFlush() { phone.grip().send({{EV_REL, 15, 1}, {EV_SYN, 0, 0}}); }

    Writes writes(const std::string& path) { return phone.writes(path); }
    Writes enableWrites(int number) { return writes(sim::Phone::enablePath(number)); }
    Writes pollDelayWrites(int number) { return writes(sim::Phone::pollDelayPath(number)); }

    // Members are destroyed in reverse order: the collector goes before the device it polls, the
    // device before the module whose code it runs, and the phone last. Keep this order when adding
    // members.
    sim::Phone phone;
    test::LogCapture log;
    test::HalModule module;
    test::PollDevice device{module};
    std::unique_ptr<test::EventCollector> collector;
};

TEST_F(PollDeviceTest, RecordCarriesTheDeviceApiAndEveryCallback) {
    const sensors_poll_device_1& record = device.record();
    EXPECT_EQ(record.common.tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(record.common.version, static_cast<uint32_t>(SENSORS_DEVICE_API_VERSION_1_3));
    EXPECT_EQ(record.common.module, &module.hmi().common);
    for (hw_reserved_word_t word : record.common.reserved) EXPECT_EQ(word, 0u);
    EXPECT_NE(record.common.close, nullptr);
    EXPECT_NE(record.activate, nullptr);
    EXPECT_NE(record.setDelay, nullptr);
    EXPECT_NE(record.poll, nullptr);
    EXPECT_NE(record.batch, nullptr);
    EXPECT_NE(record.flush, nullptr);
    EXPECT_EQ(record.inject_sensor_data, nullptr);
    for (auto procedure : record.reserved_procs) EXPECT_EQ(procedure, nullptr);

    auto close = record.common.close;
    // A null device is accepted and changes nothing for the open one, whose own close must still
    // succeed.
    EXPECT_EQ(close(nullptr), 0);
    EXPECT_EQ(device.close(), 0);
}

TEST_F(PollDeviceTest, OpeningWithoutAnOutParameterFails) {
    const hw_module_t& descriptor = module.hmi().common;
    EXPECT_EQ(descriptor.methods->open(&descriptor, SENSORS_HARDWARE_POLL, nullptr), -EINVAL);
}

TEST_F(PollDeviceTest, HandlesWithoutADriverReachNothing) {
    for (int handle : {-1, 0, 10, 12, 64}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(device.activate(handle, 1), -EINVAL);
        EXPECT_EQ(device.setDelay(handle, 10000000), -EINVAL);
        EXPECT_EQ(device.batch(handle, 0, 10000000, 0), -EINVAL);
        EXPECT_EQ(device.flush(handle), -EINVAL);
    }
    phone.settle();
    for (int number : {sim::Phone::kHrmNumber, sim::Phone::kGripNumber}) {
        EXPECT_TRUE(enableWrites(number).empty());
        EXPECT_TRUE(pollDelayWrites(number).empty());
    }
    for (const char* path :
         {kernel::path::kHrmFlush, kernel::path::kGripFlush, kernel::path::kSensorDevFlush})
        EXPECT_TRUE(writes(path).empty());
}

// The driver is reached, but its calls differ in how they treat a handle without a sensor:
// activate and flush refuse it, while setDelay accepts it and writes the period.
TEST_F(PollDeviceTest, UnlistedHandlesOfTheHeartRateRangeReachItsDriver) {
    for (int handle : {1, 2, 8, 9}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(device.activate(handle, 1), -EINVAL);
        EXPECT_EQ(device.flush(handle), -1);
        test::expectError("HrmSensor_common::flush, wrong handle " + std::to_string(handle))
            .times(1);
        EXPECT_EQ(device.setDelay(handle, 20000000), 0);
    }
    // One write for each of the four handles: the period belongs to the node, not the handle, and
    // is written again even when unchanged.
    EXPECT_EQ(pollDelayWrites(sim::Phone::kHrmNumber), Writes(4, kernelText(20000000)));
    EXPECT_TRUE(enableWrites(sim::Phone::kHrmNumber).empty());
}

// One sensor as the activation test sees it: the handle a client uses and the number of the input
// node whose enable file must change.
struct SensorCase {
    int handle;
    int node;
    const char* on;  // the enable value the kernel receives
};

class PollDeviceActivationTest : public PollDeviceTest,
                                 public ::testing::WithParamInterface<SensorCase> {};

TEST_P(PollDeviceActivationTest, EnablesAndDisablesThroughTheKernelsEnableFile) {
    const SensorCase& sensor = GetParam();
    ASSERT_EQ(device.activate(sensor.handle, 1), 0);
    EXPECT_EQ(enableWrites(sensor.node), Writes({std::string(sensor.on) + '\0'}));
    ASSERT_EQ(device.activate(sensor.handle, 0), 0);
    // The recorded writes accumulate, so the list still holds the enable write followed by the
    // disable write.
    EXPECT_EQ(enableWrites(sensor.node), Writes({std::string(sensor.on) + '\0', kernelText(0)}));
}

// Each case starts with a fresh driver and enables one sensor alone. For the heart-rate node the
// value is then the handle minus two, so handle 5 writes "3".
INSTANTIATE_TEST_SUITE_P(EverySensor, PollDeviceActivationTest,
                         ::testing::Values(SensorCase{3, sim::Phone::kHrmNumber, "1"},
                                           SensorCase{4, sim::Phone::kHrmNumber, "2"},
                                           SensorCase{5, sim::Phone::kHrmNumber, "3"},
                                           SensorCase{6, sim::Phone::kHrmNumber, "4"},
                                           SensorCase{7, sim::Phone::kHrmNumber, "5"},
                                           SensorCase{11, sim::Phone::kGripNumber, "1"}));

TEST_F(PollDeviceTest, StreamsOfSamplesArriveInOrder) {
    constexpr int kFrames = 40;
    ASSERT_EQ(device.activate(kRawPpgHandle, 1), 0);
    ASSERT_EQ(device.activate(kGripHandle, 1), 0);
    startCollecting();
    for (int i = 0; i < kFrames; ++i) {
        phone.hrm().send(ppgFrame(10 * i));
        phone.grip().send(gripFrame(i % 2));
    }
    // The grip's state read at its enabling (released) comes first.
    ASSERT_TRUE(collector->waitFor([](const Events& events) {
        return ofSensor(events, kRawPpgHandle).size() >= kFrames &&
               ofSensor(events, kGripHandle).size() >= kFrames + 1;
    }));

    const Events ppg = ofSensor(collector->events(), kRawPpgHandle);
    const Events grip = ofSensor(collector->events(), kGripHandle);
    ASSERT_EQ(ppg.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(grip.size(), static_cast<size_t>(kFrames + 1));
    EXPECT_EQ(grip[0].data[0], 0.0f);
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ppg[i].type, kSensorTypeBio);
        for (int v = 0; v < 5; ++v) EXPECT_EQ(ppg[i].data[v], static_cast<float>(10 * i + v));
        EXPECT_EQ(grip[i + 1].type, kSensorTypeGrip);
        EXPECT_EQ(grip[i + 1].data[0], 5.0f * static_cast<float>(i % 2));
        if (i > 0) {
            EXPECT_GE(ppg[i].timestamp, ppg[i - 1].timestamp);
        }
    }
}

// Pairs a handle with the kernel file that must receive its flush request. The heart-rate sensors
// share one file and grip has its own.
struct FlushCase {
    int handle;
    const char* flush_file;
};

class PollDeviceFlushTest : public PollDeviceTest,
                            public ::testing::WithParamInterface<FlushCase> {};

TEST_P(PollDeviceFlushTest, AFlushComesBackAsItsCompleteEvent) {
    const FlushCase& flush = GetParam();
    startCollecting();
    // No sensor has been activated, so this also shows that a flush completes for a sensor that is
    // off.
    ASSERT_EQ(device.flush(flush.handle), 0);
    ASSERT_TRUE(collector->waitFor(
        [&](const Events& events) { return test::hasFlushComplete(events, flush.handle); }));
    EXPECT_EQ(writes(flush.flush_file), Writes({kernelText(flush.handle)}));

    // With every sensor off, no sample can come before the flush complete, so the first event is
    // the one to inspect. The flushed handle travels in the meta data, which leaves the plain
    // sensor field and the timestamp at 0.
    const sensors_event_t event = collector->events().front();
    EXPECT_EQ(event.version, META_DATA_VERSION);
    EXPECT_EQ(event.sensor, 0);
    EXPECT_EQ(event.timestamp, 0);
}

INSTANTIATE_TEST_SUITE_P(HeartRateAndGrip, PollDeviceFlushTest,
                         ::testing::Values(FlushCase{3, kernel::path::kHrmFlush},
                                           FlushCase{4, kernel::path::kHrmFlush},
                                           FlushCase{5, kernel::path::kHrmFlush},
                                           FlushCase{6, kernel::path::kHrmFlush},
                                           FlushCase{7, kernel::path::kHrmFlush},
                                           FlushCase{11, kernel::path::kGripFlush}));

TEST_F(PollDeviceTest, TheKernelsMetaNotificationCompletesAnOutstandingFlush) {
    // The mask has to be the module's own, so it is looked up in the loaded module by the mangled
    // name of SensorBase::flush_state.
    auto* flush_state = static_cast<uint32_t*>(module.symbol("_ZN10SensorBase11flush_stateE"));
    ASSERT_NE(flush_state, nullptr);
    // Setting the bit directly, instead of calling flush, means the kernel gets no request to
    // answer. The completion can then come only from the meta frame below.
    __atomic_fetch_or(flush_state, 1u << 5, __ATOMIC_SEQ_CST);
    startCollecting();

    phone.meta().send({{EV_REL, 7, 1}, {EV_REL, 6, 5 + 1}, {EV_SYN, 0, 0}});
    ASSERT_TRUE(
        collector->waitFor([](const Events& events) { return test::hasFlushComplete(events, 5); }));
    EXPECT_EQ(__atomic_load_n(flush_state, __ATOMIC_SEQ_CST) & (1u << 5), 0u);
}

TEST_F(PollDeviceTest, GripsInitialStateWakesABlockedPoll) {
    startCollecting();
    // Without this wait, activation could come before the poll starts, and the test would pass
    // without a blocked poll ever being woken.
    ASSERT_TRUE(test::waitUntilBlockedInPoll(collector->tid()));
    // The state is set before the sensor is enabled, so the event that follows reports a state
    // that was already there.
    phone.grip().setAbs(9, 3);

    ASSERT_EQ(device.activate(kGripHandle, 1), 0);
    ASSERT_TRUE(collector->waitForCount(1));
    const sensors_event_t event = collector->events().front();
    EXPECT_EQ(event.version, static_cast<int>(sizeof(sensors_event_t)));
    EXPECT_EQ(event.sensor, kGripHandle);
    EXPECT_EQ(event.type, kSensorTypeGrip);
    // The initial state arrives as it is, 3 for 3, unlike the streamed grip samples, which are
    // multiplied by five.
    EXPECT_EQ(event.data[0], 3.0f);
}

// One batch call with its expected result. sets_period tells whether the period must reach the
// kernel's poll delay file.
struct BatchCase {
    int flags;
    int64_t period_ns;
    int64_t timeout;
    int result;
    bool sets_period;
};

class PollDeviceBatchTest : public PollDeviceTest,
                            public ::testing::WithParamInterface<BatchCase> {};

TEST_P(PollDeviceBatchTest, BatchIsAPeriodWithoutLatency) {
    const BatchCase& batch = GetParam();
    for (const auto& [handle, node] : {std::pair{kRawPpgHandle, sim::Phone::kHrmNumber},
                                       std::pair{kGripHandle, sim::Phone::kGripNumber}}) {
        SCOPED_TRACE(handle);
        log.clear();
        // Each node gets a single batch call in a test, so the writes checked next can only come
        // from this one.
        EXPECT_EQ(device.batch(handle, batch.flags, batch.period_ns, batch.timeout), batch.result);
        EXPECT_EQ(pollDelayWrites(node),
                  batch.sets_period ? Writes({kernelText(batch.period_ns)}) : Writes());
        test::expectError("SensorBase::batch return -EINVAL")
            .times(batch.result == -EINVAL ? 1 : 0);
    }
}

// Any timeout other than 0 is refused, in a dry run too. A dry run with timeout 0 succeeds without
// writing, and a period of 0 is accepted but not passed on.
INSTANTIATE_TEST_SUITE_P(
    Rules, PollDeviceBatchTest,
    ::testing::Values(BatchCase{0, 20000000, 0, 0, true},
                      BatchCase{SENSORS_BATCH_DRY_RUN, 20000000, 0, 0, false},
                      BatchCase{0, 0, 0, 0, false}, BatchCase{0, 20000000, 1, -EINVAL, false},
                      BatchCase{SENSORS_BATCH_DRY_RUN, 20000000, 1, -EINVAL, false}));

// The periods must arrive unrounded: 66667000 is written digit for digit.
TEST_F(PollDeviceTest, SetDelayPassesThePeriodToTheKernel) {
    EXPECT_EQ(device.setDelay(kRawPpgHandle, 10000000), 0);
    EXPECT_EQ(device.setDelay(kGripHandle, 66667000), 0);
    EXPECT_EQ(pollDelayWrites(sim::Phone::kHrmNumber), Writes({kernelText(10000000)}));
    EXPECT_EQ(pollDelayWrites(sim::Phone::kGripNumber), Writes({kernelText(66667000)}));
}

// With all three sensors on, one frame yields three events but the buffer takes one. The other two
// must be kept and handed out by the following polls.
TEST_F(PollDeviceTest, ABufferOfOneRecordStillGetsEveryEventInOrder) {
    constexpr int kFrames = 3;
    // The sensors are enabled in the order 6, 7, 3, yet each frame's events come as 3, 6, 7. The
    // order is the driver's, not that of activation.
    ASSERT_EQ(device.activate(kLedIrHandle, 1), 0);
    ASSERT_EQ(device.activate(kLedRedHandle, 1), 0);
    ASSERT_EQ(device.activate(kRawPpgHandle, 1), 0);
    startCollecting(1);
    for (int i = 0; i < kFrames; ++i) phone.hrm().send(ppgFrame(100 * i));
    ASSERT_TRUE(collector->waitForCount(3 * kFrames));

    const Events events = collector->events();
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        // Events come in groups of three, so frame 2 starts at index 6. Its infrared event carries
        // 200 and its red event 201, the frame's first two values.
        const sensors_event_t* sample = &events[static_cast<size_t>(3 * i)];
        EXPECT_EQ(sample[0].sensor, kRawPpgHandle);
        EXPECT_EQ(sample[1].sensor, kLedIrHandle);
        EXPECT_EQ(sample[2].sensor, kLedRedHandle);
        EXPECT_EQ(sample[1].data[0], static_cast<float>(100 * i));
        EXPECT_EQ(sample[2].data[0], static_cast<float>(100 * i + 1));
        // All three events stem from one frame and must share its timestamp, even though separate
        // polls returned them.
        EXPECT_EQ(sample[1].timestamp, sample[0].timestamp);
        EXPECT_EQ(sample[2].timestamp, sample[0].timestamp);
    }
    for (int result : collector->results()) EXPECT_EQ(result, 1);
}

TEST_F(PollDeviceTest, TwoOpenDevicesHaveDriversOfTheirOwn) {
    test::PollDevice other(module);
    ASSERT_NE(&other.record(), &device.record());
    ASSERT_EQ(device.activate(kGripHandle, 1), 0);
    // The other device's grip driver was off, so it writes the kernel too.
    ASSERT_EQ(other.activate(kGripHandle, 1), 0);
    // Both devices write to the same kernel file, so two equal writes show that neither driver
    // relied on the other's state.
    EXPECT_EQ(enableWrites(sim::Phone::kGripNumber), Writes(2, kernelText(1)));

    ASSERT_EQ(other.close(), 0);
    // Closing a device turns off the grip sensor it had enabled, which adds the final 0.
    EXPECT_EQ(enableWrites(sim::Phone::kGripNumber),
              Writes({kernelText(1), kernelText(1), kernelText(0)}));
    // The device left open still serves.
    startCollecting();
    phone.grip().send(gripFrame(1));
    ASSERT_TRUE(collector->waitFor(
        [](const Events& events) { return !ofSensor(events, kGripHandle).empty(); }));
}

TEST_F(PollDeviceTest, ClosingWhileSensorsRunReleasesEverything) {
    // The fixture's own device is already open and counts in both readings, so any difference
    // comes from the second one.
    const int descriptors_before = test::deviceDescriptors();
    auto running = std::make_unique<test::PollDevice>(module);
    ASSERT_EQ(running->activate(kRawPpgHandle, 1), 0);
    ASSERT_EQ(running->activate(kGripHandle, 1), 0);
    // These frames are never read, so the device is closed with input still waiting.
    phone.hrm().send(ppgFrame(0));
    phone.grip().send(gripFrame(1));

    EXPECT_EQ(running->close(), 0);
    running.reset();
    EXPECT_EQ(enableWrites(sim::Phone::kGripNumber), Writes({kernelText(1), kernelText(0)}));
    EXPECT_EQ(test::deviceDescriptors(), descriptors_before);
}

TEST_F(PollDeviceTest, AVanishedDeviceDoesNotStopTheOthers) {
    ASSERT_EQ(device.activate(kGripHandle, 1), 0);
    startCollecting();
    phone.hrm().vanish();
    phone.grip().send(gripFrame(1));
    ASSERT_TRUE(collector->waitFor(
        [](const Events& events) { return !ofSensor(events, kGripHandle).empty(); }));
    // A second sample shows that polling goes on after the failed descriptor, not just for one
    // more event.
    phone.grip().send(gripFrame(0));
    ASSERT_TRUE(collector->waitFor(
        [](const Events& events) { return ofSensor(events, kGripHandle).size() >= 2; }));

    const std::string dropped_start = "pollEvents, driver 0 descriptor failed (revents 0x";
    std::vector<unsigned long> dropped_revents;
    // Collects the revents value from each matching line; strtoul stops at the closing bracket.
    // Exactly one line is expected, because a dropped descriptor must not be reported again on
    // every poll.
    for (const test::LogLine& line : log.lines())
        if (line.message.compare(0, dropped_start.size(), dropped_start) == 0)
            dropped_revents.push_back(
                strtoul(line.message.c_str() + dropped_start.size(), nullptr, 16));
    ASSERT_EQ(dropped_revents.size(), 1u) << testing::PrintToString(log.messages("Sensors"));
    test::expectErrorMatching(
        R"(pollEvents, driver 0 descriptor failed \(revents 0x[0-9a-f]+\), no longer polled)")
        .times(1);
    // The pty's hang-up reaches a waiting poll in two steps: first as a bare
    // POLLHUP, then as a hung-up node that also reads as readable. Which one
    // the poll sees is the scheduler's choice; the rule is the module's: a
    // readable slot is offered once to its driver, whose read fails as
    // evdev's does for a device that has gone, before it is left out, a slot
    // with only the hang-up is left out unread.
    const int reads = (dropped_revents[0] & (POLLIN | POLLPRI)) != 0 ? 1 : 0;
    // On Linux, revents 0x10 is a bare hang-up and gives no read, while 0x11 also has POLLIN and
    // gives one. The -19 in these messages is -ENODEV.
    test::expectError("pollEvents, readEvents failed nb = -19, i = 0").times(reads);
    test::expectError("InputEventCircularReader::fill, failed to read event(-1)").times(reads);
    test::expectErrorMatching(
        R"(HrmSensor_common::readEvents, received partial events or failed to read events \(\d+, -19\))")
        .times(reads);
    // The failure stays inside the module: no poll returned an error or an empty result to the
    // caller.
    for (int result : collector->results()) EXPECT_GT(result, 0);
    // Later calls for the vanished sensor must report -ENODEV instead of seeming to succeed.
    EXPECT_EQ(device.activate(kRawPpgHandle, 1), -ENODEV);
    EXPECT_EQ(device.flush(kRawPpgHandle), -ENODEV);
}

}  // namespace

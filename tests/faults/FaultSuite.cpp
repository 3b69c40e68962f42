// The built module on the simulated phone, loaded and driven as the sensor
// service does, under one fault per row. Every row also checks that the
// polling thread never hangs or spins, that no descriptor outlives the
// device, and that no numbered sample the kernel sent is delivered twice (or
// lost, unless the row damages the records that carry it).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/base/sensor_constants.h"
#include "sim/InputDevice.h"
#include "sim/Phone.h"
#include "tests/faults/Interpose.h"
#include "tests/support/BlockedReads.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/EventCollector.h"
#include "tests/support/HalModule.h"
#include "tests/support/KnownErrors.h"
#include "tests/support/PrivateData.h"

namespace {

using Events = std::vector<sensors_event_t>;

constexpr int kRawPpg = HANDLE_BIO;
constexpr int kAmbient = HANDLE_BIO_ALC;
constexpr int kGrip = HANDLE_GRIP;
constexpr int kSamples = 40;
// Polls the module may make per sample and besides: far below a spin.
constexpr long kPollsPerSample = 12;
constexpr long kPollAllowance = 400;

const std::string kHrmEnable = sim::Phone::enablePath(sim::Phone::kHrmNumber);
const std::string kHrmPollDelay = sim::Phone::pollDelayPath(sim::Phone::kHrmNumber);
const std::string kGripEnable = sim::Phone::enablePath(sim::Phone::kGripNumber);
const std::string kGripPollDelay = sim::Phone::pollDelayPath(sim::Phone::kGripNumber);
const std::string kHrmNode = "/dev/input/event" + std::to_string(sim::Phone::kHrmNumber);
const std::string kGripNode = "/dev/input/event" + std::to_string(sim::Phone::kGripNumber);
const std::string kMetaNode = "/dev/input/event" + std::to_string(sim::Phone::kMetaNumber);

// The sample number an event carries; 0 for none (flush answers, initial
// states, markers).
int sampleNumber(const sensors_event_t& event) {
    if (event.type == SENSOR_TYPE_META_DATA) return 0;
    const float value = event.sensor == kGrip ? event.data[0] / 5.0f : event.data[0];
    return value >= 1.0f ? static_cast<int>(value) : 0;
}

class Rig {
public:
    // prepare changes the phone before the device is opened.
    explicit Rig(const std::function<void(sim::Phone&)>& prepare = {},
                 const sim::PhoneConfig& config = {})
        : phone(config) {
        faults::clearRules();
        phone.grip().setAbs(9, -1);  // an initial state that is no sample
        if (prepare) prepare(phone);
        descriptors_before = test::deviceDescriptors();
        device = std::make_unique<test::PollDevice>(module);
        faults::lastPipe(&wake_read, &wake_write);
    }
    ~Rig() { faults::clearRules(); }

    void startPolling() {
        faults::resetModulePolls();
        collector = std::make_unique<test::EventCollector>(*device, [this] { kick(); });
    }
    // Something for a blocked poll to return for, on whichever device is left.
    void kick() {
        phone.meta().send({{EV_REL, 7, 1}, {EV_REL, 6, 1}, {EV_SYN, 0, 0}});
        phone.grip().send({{EV_REL, 15, 1}, {EV_SYN, 0, 0}});
    }

    // Numbered samples on the raw PPG and grip devices; mid runs half-way.
    void stream(const std::function<void()>& mid = {}) {
        for (int n = 1; n <= kSamples; ++n) {
            if (n == kSamples / 2 && mid) mid();
            phone.hrm().send({{EV_REL, 0, n + 1}, {EV_SYN, 0, 0}});
            phone.grip().send({{EV_REL, 9, n + 1}, {EV_SYN, 0, 0}});
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Polls while both sensors stream, and checks that every sample came once.
    void streamBoth() {
        startPolling();
        stream();
        EXPECT_TRUE(waitForLast({kRawPpg, kGrip}));
        checkSamples({kRawPpg, kGrip});
    }

    // Waits until the last sample of every handle in `complete` has come.
    bool waitForLast(const std::set<int>& complete) {
        return collector->waitFor([&](const Events& events) {
            std::set<int> done;
            for (const sensors_event_t& event : events)
                if (sampleNumber(event) == kSamples) done.insert(event.sensor);
            for (int handle : complete)
                if (done.count(handle) == 0) return false;
            return true;
        });
    }

    // Numbers delivered per handle: each at most once; all of them for the
    // handles in `complete`. `repeating` handles may report a state again.
    void checkSamples(const std::set<int>& complete, const std::set<int>& repeating = {}) {
        std::map<int, std::vector<int>> seen;
        for (const sensors_event_t& event : collector->events())
            if (int n = sampleNumber(event)) seen[event.sensor].push_back(n);
        for (auto& entry : seen) {
            if (repeating.count(entry.first) != 0) continue;
            std::set<int> unique(entry.second.begin(), entry.second.end());
            EXPECT_EQ(unique.size(), entry.second.size()) << "handle " << entry.first << " doubled";
        }
        for (int handle : complete)
            EXPECT_EQ(seen[handle].size(), static_cast<size_t>(kSamples)) << "handle " << handle;
    }

    // Stops polling, closes the device and checks what it leaves.
    void finish(long extra_polls = 0) {
        // The kernel answers what was asked while the device still reads:
        // answers sent after it closed would fill the input queue for good.
        phone.settle();
        collector->stop();
        for (int result : collector->results()) EXPECT_GE(result, 0);
        EXPECT_LE(faults::modulePolls(), kPollAllowance + kPollsPerSample * kSamples + extra_polls);
        faults::clearRules();
        EXPECT_EQ(device->close(), 0);
        EXPECT_EQ(test::deviceDescriptors(), descriptors_before);
    }

    sim::Phone phone;
    test::HalModule module;
    std::unique_ptr<test::PollDevice> device;
    std::unique_ptr<test::EventCollector> collector;
    int descriptors_before = 0;
    int wake_read = -1;
    int wake_write = -1;
};

// ---- control files -----------------------------------------------------------

// kNothing: a write that writes no byte at all.
enum class Fault { kMissing, kReadOnly, kEio, kEnospc, kShort, kNothing };

struct ControlRow {
    const char* name;
    std::string path;
    Fault fault;
    // The call the file serves; its result under the fault, and with the
    // fault lifted (0).
    std::function<int(test::PollDevice&)> call;
    int result;
    std::vector<std::string> errors;
};

void PrintTo(const ControlRow& row, std::ostream* os) {
    *os << row.name;
}

void applyFault(Rig& rig, const std::string& path, Fault fault) {
    switch (fault) {
        case Fault::kMissing:
            rig.phone.testbed().removeControlFile(path);
            break;
        case Fault::kReadOnly:
            // Root opens any file for writing: the refusal comes from the
            // interposed open, as from a read-only attribute.
            faults::addRule({faults::Call::kOpen, path, EACCES});
            break;
        case Fault::kEio:
            faults::addRule({faults::Call::kWrite, path, EIO});
            break;
        case Fault::kEnospc:
            faults::addRule({faults::Call::kWrite, path, ENOSPC});
            break;
        case Fault::kShort:
            faults::addRule({faults::Call::kWrite, path, 0, -1, 1});
            break;
        case Fault::kNothing:
            faults::addRule({faults::Call::kWrite, path, 0, -1, SIZE_MAX});
            break;
    }
}

void liftFault(Rig& rig, const std::string& path, Fault fault) {
    faults::clearRules();
    if (fault == Fault::kMissing) rig.phone.testbed().addControlFile(path);
}

class ControlFiles : public testing::TestWithParam<ControlRow> {};

TEST_P(ControlFiles, FailTrulyAndLeaveTheSensorUsable) {
    const ControlRow& row = GetParam();
    test::expectNoFlickerLibrary().times(1);
    for (const std::string& line : row.errors) test::expectError(line);
    Rig rig;
    applyFault(rig, row.path, row.fault);
    EXPECT_EQ(row.call(*rig.device), row.result);
    liftFault(rig, row.path, row.fault);
    // The state is the kernel's: the same request now goes through, and the
    // sensors run as if the fault had never been.
    EXPECT_EQ(row.call(*rig.device), 0);
    EXPECT_EQ(rig.device->activate(kRawPpg, 1), 0);
    EXPECT_EQ(rig.device->activate(kGrip, 1), 0);
    rig.streamBoth();
    rig.finish();
}

int enableRawPpg(test::PollDevice& device) {
    return device.activate(kRawPpg, 1);
}
int enableGrip(test::PollDevice& device) {
    return device.activate(kGrip, 1);
}
// Ambient light on and off: the request that failed leaves nothing on the
// stack for the later ones to run over.
int enableAndDisableAmbient(test::PollDevice& device) {
    const int result = device.activate(kAmbient, 1);
    if (result != 0) return result;
    return device.activate(kAmbient, 0);
}
int hrmPeriod(test::PollDevice& device) {
    // batch passes a period on and succeeds whatever the kernel said.
    EXPECT_EQ(device.batch(kRawPpg, 0, 20000000, 0), 0);
    return device.setDelay(kRawPpg, 20000000);
}
int gripPeriod(test::PollDevice& device) {
    EXPECT_EQ(device.batch(kGrip, 0, 20000000, 0), 0);
    return device.setDelay(kGrip, 20000000);
}
int hrmFlush(test::PollDevice& device) {
    return device.flush(kRawPpg);
}
int gripFlush(test::PollDevice& device) {
    return device.flush(kGrip);
}

const std::string kGripEnableError = "GripSensor: enable error fd = -1";
const std::string kHrmFlushOpenError = "HrmSensor_common::flush OUT, return -1, fd error";
const std::string kGripFlushOpenError = "GripSensor::flush OUT, return -1, fd error";

INSTANTIATE_TEST_SUITE_P(
    Table, ControlFiles,
    testing::Values(
        ControlRow{"HrmEnableMissing", kHrmEnable, Fault::kMissing, enableRawPpg, -1, {}},
        ControlRow{"HrmEnableReadOnly", kHrmEnable, Fault::kReadOnly, enableRawPpg, -1, {}},
        ControlRow{"HrmEnableEio",
                   kHrmEnable,
                   Fault::kEio,
                   enableRawPpg,
                   -EIO,
                   {"HrmSensor_common::enable write error(-5)"}},
        ControlRow{"HrmEnableEnospc",
                   kHrmEnable,
                   Fault::kEnospc,
                   enableRawPpg,
                   -ENOSPC,
                   {"HrmSensor_common::enable write error(-28)"}},
        ControlRow{"HrmEnableShort",
                   kHrmEnable,
                   Fault::kShort,
                   enableRawPpg,
                   -EIO,
                   {"HrmSensor_common::enable write error(-5)"}},
        ControlRow{"HrmAmbientEio",
                   kHrmEnable,
                   Fault::kEio,
                   enableAndDisableAmbient,
                   -EIO,
                   {"HrmSensor_common::enable write error(-5)"}},
        ControlRow{"HrmPollDelayMissing", kHrmPollDelay, Fault::kMissing, hrmPeriod, -1, {}},
        ControlRow{"HrmPollDelayReadOnly", kHrmPollDelay, Fault::kReadOnly, hrmPeriod, -1, {}},
        ControlRow{"HrmPollDelayEio", kHrmPollDelay, Fault::kEio, hrmPeriod, -EIO, {}},
        ControlRow{"HrmPollDelayEnospc", kHrmPollDelay, Fault::kEnospc, hrmPeriod, -ENOSPC, {}},
        ControlRow{"HrmPollDelayShort", kHrmPollDelay, Fault::kShort, hrmPeriod, -EIO, {}},
        ControlRow{
            "GripEnableMissing", kGripEnable, Fault::kMissing, enableGrip, -1, {kGripEnableError}},
        ControlRow{"GripEnableReadOnly",
                   kGripEnable,
                   Fault::kReadOnly,
                   enableGrip,
                   -1,
                   {kGripEnableError}},
        ControlRow{"GripEnableEio",
                   kGripEnable,
                   Fault::kEio,
                   enableGrip,
                   -EIO,
                   {"GripSensor: enable write error(-5)"}},
        ControlRow{"GripEnableEnospc",
                   kGripEnable,
                   Fault::kEnospc,
                   enableGrip,
                   -ENOSPC,
                   {"GripSensor: enable write error(-28)"}},
        ControlRow{"GripEnableShort",
                   kGripEnable,
                   Fault::kShort,
                   enableGrip,
                   -EIO,
                   {"GripSensor: enable write error(-5)"}},
        ControlRow{"GripPollDelayMissing", kGripPollDelay, Fault::kMissing, gripPeriod, -1, {}},
        ControlRow{"GripPollDelayReadOnly", kGripPollDelay, Fault::kReadOnly, gripPeriod, -1, {}},
        ControlRow{"GripPollDelayEio", kGripPollDelay, Fault::kEio, gripPeriod, -EIO, {}},
        ControlRow{"GripPollDelayEnospc", kGripPollDelay, Fault::kEnospc, gripPeriod, -ENOSPC, {}},
        ControlRow{"GripPollDelayShort", kGripPollDelay, Fault::kShort, gripPeriod, -EIO, {}},
        ControlRow{"HrmFlushMissing",
                   kernel::path::kHrmFlush,
                   Fault::kMissing,
                   hrmFlush,
                   -1,
                   {kHrmFlushOpenError}},
        ControlRow{"HrmFlushReadOnly",
                   kernel::path::kHrmFlush,
                   Fault::kReadOnly,
                   hrmFlush,
                   -1,
                   {kHrmFlushOpenError}},
        ControlRow{"HrmFlushEio",
                   kernel::path::kHrmFlush,
                   Fault::kEio,
                   hrmFlush,
                   -1,
                   {"HrmSensor_common::flush OUT, return -1"}},
        ControlRow{"HrmFlushEnospc",
                   kernel::path::kHrmFlush,
                   Fault::kEnospc,
                   hrmFlush,
                   -1,
                   {"HrmSensor_common::flush OUT, return -1"}},
        ControlRow{"GripFlushMissing",
                   kernel::path::kGripFlush,
                   Fault::kMissing,
                   gripFlush,
                   -1,
                   {kGripFlushOpenError}},
        ControlRow{"GripFlushReadOnly",
                   kernel::path::kGripFlush,
                   Fault::kReadOnly,
                   gripFlush,
                   -1,
                   {kGripFlushOpenError}},
        ControlRow{"GripFlushEio",
                   kernel::path::kGripFlush,
                   Fault::kEio,
                   gripFlush,
                   -1,
                   {"GripSensor::flush OUT, return -1"}},
        ControlRow{"GripFlushEnospc",
                   kernel::path::kGripFlush,
                   Fault::kEnospc,
                   gripFlush,
                   -1,
                   {"GripSensor::flush OUT, return -1"}},
        // The kernel got no request, so no answer would ever come.
        ControlRow{"HrmFlushNothingWritten",
                   kernel::path::kHrmFlush,
                   Fault::kNothing,
                   hrmFlush,
                   -EIO,
                   {"HrmSensor_common::flush OUT, return -5"}},
        ControlRow{"GripFlushNothingWritten",
                   kernel::path::kGripFlush,
                   Fault::kNothing,
                   gripFlush,
                   -EIO,
                   {"GripSensor::flush OUT, return -5"}}),
    [](const testing::TestParamInfo<ControlRow>& info) { return std::string(info.param.name); });

// ---- disables the kernel refuses ---------------------------------------------

struct DisableRow {
    std::string name;
    int handle;
    std::string path;
    Fault fault;
    int result;
    std::vector<std::string> errors;
};

void PrintTo(const DisableRow& row, std::ostream* os) {
    *os << row.name;
}

class FailedDisables : public testing::TestWithParam<DisableRow> {};

// The service never retries a disable: the sensor is off for the module
// whatever the kernel said. Raw PPG left on the mode stack would refuse
// ambient light for good, a grip left on would write nothing at the next
// enabling and report no state.
TEST_P(FailedDisables, TakeEffectAndTheSensorComesBack) {
    const DisableRow& row = GetParam();
    test::expectNoFlickerLibrary().times(1);
    for (const std::string& line : row.errors) test::expectError(line);
    Rig rig;
    ASSERT_EQ(rig.device->activate(row.handle, 1), 0);
    applyFault(rig, row.path, row.fault);
    EXPECT_EQ(rig.device->activate(row.handle, 0), row.result);
    liftFault(rig, row.path, row.fault);
    rig.phone.clearWrites(row.path);
    EXPECT_EQ(rig.device->activate(kAmbient, 1), 0);
    EXPECT_EQ(rig.device->activate(kAmbient, 0), 0);
    EXPECT_EQ(rig.device->activate(kRawPpg, 1), 0);
    rig.phone.grip().setAbs(9, 0);
    EXPECT_EQ(rig.device->activate(kGrip, 1), 0);
    const std::vector<std::string> writes = rig.phone.writes(row.path);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), std::string("1", 2));
    rig.startPolling();
    EXPECT_TRUE(rig.collector->waitFor([](const Events& events) {
        for (const sensors_event_t& event : events)
            if (event.sensor == kGrip && event.data[0] == 0.0f) return true;
        return false;
    })) << "no state reported at the enabling";
    rig.stream();
    EXPECT_TRUE(rig.waitForLast({kRawPpg, kGrip}));
    rig.checkSamples({kRawPpg, kGrip});
    rig.finish();
}

// Every write fault of the control files, on each driver's enable file.
std::vector<DisableRow> disableRows() {
    struct FaultCase {
        const char* name;
        Fault fault;
        int result;
    };
    const FaultCase cases[] = {{"Missing", Fault::kMissing, -1},
                               {"ReadOnly", Fault::kReadOnly, -1},
                               {"Eio", Fault::kEio, -EIO},
                               {"Enospc", Fault::kEnospc, -ENOSPC},
                               {"Short", Fault::kShort, -EIO}};
    std::vector<DisableRow> rows;
    for (const FaultCase& c : cases) {
        // -1: the file did not open; otherwise the write failed.
        const bool opened = c.result != -1;
        const std::string error = "(" + std::to_string(c.result) + ")";
        std::vector<std::string> hrm_errors;
        if (opened) hrm_errors.push_back("HrmSensor_common::enable write error" + error);
        rows.push_back({std::string("HrmDisable") + c.name, kRawPpg, kHrmEnable, c.fault, c.result,
                        hrm_errors});
        rows.push_back({std::string("GripDisable") + c.name,
                        kGrip,
                        kGripEnable,
                        c.fault,
                        c.result,
                        {opened ? "GripSensor: enable write error" + error : kGripEnableError}});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, FailedDisables, testing::ValuesIn(disableRows()),
                         [](const testing::TestParamInfo<DisableRow>& info) {
                             return info.param.name;
                         });

// ---- files the module reads -------------------------------------------------

struct ReadRow {
    const char* name;
    std::function<void(sim::Phone&)> prepare;
    std::function<void(Rig&)> control;  // calls with their expected results
    std::function<void()> declare;
};

void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.name;
}

class ReadFiles : public testing::TestWithParam<ReadRow> {};

TEST_P(ReadFiles, AreReportedAndTheSensorsWork) {
    const ReadRow& row = GetParam();
    row.declare();
    Rig rig(row.prepare);
    row.control(rig);
    EXPECT_EQ(rig.device->activate(kRawPpg, 1), 0);
    EXPECT_EQ(rig.device->activate(kGrip, 1), 0);
    rig.streamBoth();
    rig.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadFiles,
    testing::Values(
        // No chip name: an unknown chip, without flicker library or device.
        ReadRow{"ChipNameMissing",
                [](sim::Phone& phone) { phone.testbed().remove(kernel::path::kHrmName); },
                [](Rig&) {}, [] { test::expectError("HrmSensor_common::name file open error."); }},
        // No end-of-line switch: nothing is refused.
        ReadRow{"EolTestMissing",
                [](sim::Phone& phone) { phone.testbed().remove(kernel::path::kEolTest); },
                [](Rig& rig) {
                    EXPECT_EQ(rig.device->activate(kAmbient, 1), 0);
                    EXPECT_EQ(rig.device->activate(kAmbient, 0), 0);
                },
                [] {
                    test::expectNoFlickerLibrary().times(1);
                    test::expectError("HrmSensor_common::eol_test file open error.");
                }}),
    [](const testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

// ---- the input devices and the wake pipe ------------------------------------

struct StreamRow {
    const char* name;
    // Applied after both sensors were enabled: before polling, or, with
    // mid_stream, half-way through the stream.
    std::function<void(Rig&)> fault;
    bool mid_stream;
    std::set<int> complete;  // handles whose every sample must arrive
    std::function<void()> declare;
    std::function<void(Rig&)> after;  // checks once the stream is through
    long extra_polls;
    // Whether the simulated kernel answers flush requests itself.
    bool kernel_answers = true;
};

void PrintTo(const StreamRow& row, std::ostream* os) {
    *os << row.name;
}

class Streams : public testing::TestWithParam<StreamRow> {};

TEST_P(Streams, NeitherHangNorSpinNorLoseNorDouble) {
    const StreamRow& row = GetParam();
    test::expectNoFlickerLibrary().times(1);
    if (row.declare) row.declare();
    sim::PhoneConfig config;
    config.kernel_answers = row.kernel_answers;
    Rig rig({}, config);
    ASSERT_EQ(rig.device->activate(kRawPpg, 1), 0);
    ASSERT_EQ(rig.device->activate(kGrip, 1), 0);
    if (!row.mid_stream) row.fault(rig);
    rig.startPolling();
    rig.stream([&] {
        if (row.mid_stream) row.fault(rig);
    });
    EXPECT_TRUE(rig.waitForLast(row.complete));
    rig.checkSamples(row.complete);
    if (row.after) row.after(rig);
    rig.finish(row.extra_polls);
}

void vanishHrm(Rig& rig) {
    rig.phone.hrm().vanish();
}
void vanishGrip(Rig& rig) {
    rig.phone.grip().vanish();
}
void vanishMeta(Rig& rig) {
    rig.phone.meta().vanish();
}

// A device that has gone answers its control calls with -19 and writes
// nothing; a disable still reaches its driver.
void isGone(Rig& rig, int handle, const std::string& enable, const std::string& poll_delay) {
    const size_t enables = rig.phone.writes(enable).size();
    const size_t periods = rig.phone.writes(poll_delay).size();
    EXPECT_EQ(rig.device->activate(handle, 1), -ENODEV);
    EXPECT_EQ(rig.device->flush(handle), -ENODEV);
    EXPECT_EQ(rig.device->setDelay(handle, 20000000), -ENODEV);
    EXPECT_EQ(rig.device->batch(handle, 0, 20000000, 0), -ENODEV);
    EXPECT_EQ(rig.device->activate(handle, 0), -ENODEV);
    EXPECT_EQ(rig.phone.writes(enable).size(), enables);
    EXPECT_EQ(rig.phone.writes(poll_delay).size(), periods);
}
void hrmIsGone(Rig& rig) {
    isGone(rig, kRawPpg, kHrmEnable, kHrmPollDelay);
}
void gripIsGone(Rig& rig) {
    isGone(rig, kGrip, kGripEnable, kGripPollDelay);
}

void declareDropped(int slot) {
    test::expectErrorMatching("pollEvents, driver " + std::to_string(slot) +
                              R"( descriptor failed \(revents 0x[0-9a-f]+\), no longer polled)");
    // Whatever the last read of the hung-up node gives.
    test::expectErrorMatching(R"(pollEvents, readEvents (failed )?nb = -?\d+, i = )" +
                              std::to_string(slot))
        .anyTimes();
    test::expectErrorMatching("HrmSensor_common::readEvents, .*").anyTimes();
    test::expectErrorMatching(R"(GripSensor: (wrong|no) fill\(-?\d+\))").anyTimes();
    test::expectErrorMatching(R"(InputEventCircularReader::fill, failed to read event\(-1\))")
        .anyTimes();
}

// Each interrupted read gives the call's error and the loop's line; the
// records stay in the descriptor for the next read.
void declareInterruptedReads(int slot, int n) {
    test::expectError("InputEventCircularReader::fill, failed to read event(-1)").times(n);
    test::expectError("pollEvents, readEvents " +
                      std::string(slot == 0 ? "failed nb = -4" : "nb = 0") +
                      ", i = " + std::to_string(slot))
        .times(n);
    if (slot == 0)
        test::expectErrorMatching(
            R"(HrmSensor_common::readEvents, received partial events or failed to read events \(\d+, -4\))")
            .times(n);
    else
        test::expectError("GripSensor: wrong fill(-4)").times(n);
}

// One read of the node that comes back a byte short: its records are lost.
void declarePartialRead(int slot) {
    test::expectErrorMatching(
        R"(InputEventCircularReader::fill, received partial events\(read : \d+, size : )" +
        std::to_string(sizeof(input_event)) + R"(\))");
    if (slot == 0) {
        test::expectError("pollEvents, readEvents failed nb = -22, i = 0");
        // The frame that lost records ends in no sample.
        test::expectError("pollEvents, readEvents nb = 0, i = 0").anyTimes();
        test::expectErrorMatching(
            R"(HrmSensor_common::readEvents, received partial events or failed to read events \(\d+, -22\))");
    } else if (slot == 1) {
        // The failed read, and perhaps the frame that lost records.
        test::expectError("pollEvents, readEvents nb = 0, i = 1").atLeast(1);
        test::expectError("GripSensor: wrong fill(-22)");
    } else {
        test::expectError("pollEvents, readEvents failed nb = -22, i = 2");
    }
}

void cutOneRead(const std::string& node) {
    faults::addRule({faults::Call::kRead, node, 0, 1, 1});
}

// The meta device's partial record once made the next call read its empty
// descriptor and hang there; a notification follows the damaged one.
void cutOneMetaRead(Rig& rig) {
    cutOneRead(kMetaNode);
    rig.phone.meta().send({{EV_REL, 7, 1}, {EV_REL, 6, 4}, {EV_SYN, 0, 0}});
}

void interruptReads(const std::string& node, int n) {
    faults::addRule({faults::Call::kRead, node, EINTR, n});
}

// ---- the kernel's overflow marker, injected as evdev queues it: the marker,
// then the newest record.

const sim::Event kDroppedMarker{EV_SYN, SYN_DROPPED, 0};

// The second half of a 14-record sample whose first half the kernel threw
// away: the frame in progress would repeat the last sample's number.
void overflowMidSample(Rig& rig) {
    std::vector<sim::Event> records;
    for (uint16_t code = 0; code < 7; ++code) records.push_back({EV_ABS, code, 1000});
    records.insert(records.end(), {kDroppedMarker, {EV_ABS, 7, 1000}, {EV_SYN, SYN_REPORT, 0}});
    rig.phone.hrm().send(records);
}

// The answer to the request is the newest record; the kernel answers
// nothing itself in these rows.
void overflowAfterHrmFlush(Rig& rig) {
    EXPECT_EQ(rig.device->flush(kRawPpg), 0);
    rig.phone.hrm().send(
        {kDroppedMarker, {EV_REL, HRM_FLUSH_CODE, kRawPpg}, {EV_SYN, SYN_REPORT, 0}});
}
void hrmFlushAnswered(Rig& rig) {
    EXPECT_TRUE(rig.collector->waitFor(
        [](const Events& events) { return test::hasFlushComplete(events, kRawPpg); }));
}

// The hand let go while the service stalled: only the release frame's sync
// record is left. The state read again is reported, unscaled.
constexpr int32_t kReleased = 0;
void overflowWhileTheGripChanges(Rig& rig) {
    rig.phone.grip().setAbs(GRIP_STATE_AXIS, kReleased);
    rig.phone.grip().send({kDroppedMarker, {EV_SYN, SYN_REPORT, 0}});
}
void releaseReported(Rig& rig) {
    EXPECT_TRUE(rig.collector->waitFor([](const Events& events) {
        for (const sensors_event_t& event : events)
            if (event.sensor == kGrip && event.data[0] == static_cast<float>(kReleased))
                return true;
        return false;
    }));
}

// A notification whose handle record the module read before the kernel
// threw the rest away.
constexpr int kMetaFlushed = 4;
void overflowMidMetaNotification(Rig& rig) {
    rig.phone.meta().send({{EV_REL, META_WHAT_CODE, META_DATA_FLUSH_COMPLETE},
                           {EV_REL, META_HANDLE_CODE, kMetaFlushed + 1},
                           kDroppedMarker,
                           {EV_SYN, SYN_REPORT, 0}});
}
size_t flushCompletes(const Events& events, int handle) {
    size_t count = 0;
    for (const sensors_event_t& event : events)
        count += event.type == SENSOR_TYPE_META_DATA && event.meta_data.sensor == handle;
    return count;
}
// Answered once: the records up to the next SYN_REPORT make no second
// answer. The kick's notification comes after them on the same device.
void metaFlushAnsweredOnce(Rig& rig) {
    const size_t kicks = flushCompletes(rig.collector->events(), 0);
    rig.kick();
    EXPECT_TRUE(rig.collector->waitFor(
        [&](const Events& events) { return flushCompletes(events, 0) > kicks; }));
    EXPECT_EQ(flushCompletes(rig.collector->events(), kMetaFlushed), 1u);
}

// The service never reads its device while activating: every wake byte
// waits, and the non-blocking pipe fills.
constexpr int kWakeBytesBeyondAPipe = 70000;
void fillWakePipe(Rig& rig) {
    for (int i = 0; i < kWakeBytesBeyondAPipe; ++i) ASSERT_EQ(rig.device->activate(kGrip, 1), 0);
}

// The write end is replaced by the null device: the pipe hangs up.
void hangUpWakePipe(Rig& rig) {
    const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_device, 0);
    ASSERT_GE(rig.wake_write, 0);
    ASSERT_EQ(dup2(null_device, rig.wake_write), rig.wake_write);
    close(null_device);
}

// A second device of the same module, opened and used alongside.
void secondDevice(Rig& rig) {
    // The phone's readiness is one per node, shared by its opens: while the
    // other device's open holds the flush answer unread, this device's poll
    // may find the node readable with nothing for it, which a phone's poll
    // would not, and its read then waits for the stream's next frame, also
    // once this device has gone, while the phone's readiness catches up.
    sim::InputDevice::setBlockingReadObserver({});
    {
        test::PollDevice other(rig.module);
        EXPECT_EQ(other.activate(kAmbient, 1), 0);
        EXPECT_EQ(other.batch(kAmbient, 0, 20000000, 0), 0);
        EXPECT_EQ(other.flush(kAmbient), 0);
        EXPECT_EQ(other.activate(kAmbient, 0), 0);
        EXPECT_EQ(other.close(), 0);
    }
}
// Once the stream is through, a read that waits for nothing fails again.
void failBlockedReadsAgain(Rig&) {
    test::failBlockedReads();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Streams,
    testing::Values(
        StreamRow{"HrmVanishes", vanishHrm, true, {kGrip}, [] { declareDropped(0); }, hrmIsGone, 0},
        StreamRow{
            "GripVanishes", vanishGrip, true, {kRawPpg}, [] { declareDropped(1); }, gripIsGone, 0},
        StreamRow{
            "MetaVanishes", vanishMeta, true, {kRawPpg, kGrip}, [] { declareDropped(2); }, {}, 0},
        StreamRow{"PollInterrupted",
                  [](Rig&) { faults::interruptPolls(200); },
                  false,
                  {kRawPpg, kGrip},
                  {},
                  {},
                  200},
        StreamRow{"HrmReadsInterrupted",
                  [](Rig&) { interruptReads(kHrmNode, 5); },
                  true,
                  {kRawPpg, kGrip},
                  [] { declareInterruptedReads(0, 5); },
                  {},
                  0},
        StreamRow{"GripReadsInterrupted",
                  [](Rig&) { interruptReads(kGripNode, 5); },
                  true,
                  {kRawPpg, kGrip},
                  [] { declareInterruptedReads(1, 5); },
                  {},
                  0},
        StreamRow{"HrmPartialRecord",
                  [](Rig&) { cutOneRead(kHrmNode); },
                  true,
                  {kGrip},
                  [] { declarePartialRead(0); },
                  {},
                  0},
        StreamRow{"GripPartialRecord",
                  [](Rig&) { cutOneRead(kGripNode); },
                  true,
                  {kRawPpg},
                  [] { declarePartialRead(1); },
                  {},
                  0},
        StreamRow{"MetaPartialRecord",
                  cutOneMetaRead,
                  true,
                  {kRawPpg, kGrip},
                  [] { declarePartialRead(2); },
                  {},
                  0},
        StreamRow{"HrmOverflowMidSample",
                  overflowMidSample,
                  true,
                  {kRawPpg, kGrip},
                  // The discarded frame ends in no event.
                  [] { test::expectError("pollEvents, readEvents nb = 0, i = 0").anyTimes(); },
                  {},
                  0},
        StreamRow{"HrmOverflowAfterFlush",
                  overflowAfterHrmFlush,
                  true,
                  {kRawPpg, kGrip},
                  [] { test::expectError("pollEvents, readEvents nb = 0, i = 0").anyTimes(); },
                  hrmFlushAnswered,
                  0,
                  false},
        StreamRow{"GripOverflowWhileItChanges",
                  overflowWhileTheGripChanges,
                  true,
                  {kRawPpg, kGrip},
                  {},
                  releaseReported,
                  0},
        StreamRow{"MetaOverflowMidNotification",
                  overflowMidMetaNotification,
                  true,
                  {kRawPpg, kGrip},
                  [] { test::expectError("pollEvents, readEvents nb = 0, i = 2").anyTimes(); },
                  metaFlushAnsweredOnce,
                  0},
        StreamRow{"WakePipeFull",
                  fillWakePipe,
                  false,
                  {kRawPpg, kGrip},
                  [] {
                      test::expectError(
                          "error sending wake message (Resource temporarily unavailable)")
                          .atLeast(1);
                  },
                  {},
                  kWakeBytesBeyondAPipe},
        StreamRow{"WakePipeHungUp",
                  hangUpWakePipe,
                  false,
                  {kRawPpg, kGrip},
                  [] {
                      test::expectError(
                          "pollEvents, wake pipe failed (revents 0x10), no longer polled");
                  },
                  {},
                  0},
        StreamRow{"TwoDevicesOpen",
                  secondDevice,
                  true,
                  {kRawPpg, kGrip},
                  [] {
                      test::expectNoFlickerLibrary().times(1);
                      // The kernel's answer to the other device's flush reaches
                      // this device's reader too; read alone, it makes no event.
                      test::expectError("pollEvents, readEvents nb = 0, i = 0").anyTimes();
                  },
                  failBlockedReadsAgain,
                  0}),
    [](const testing::TestParamInfo<StreamRow>& info) { return std::string(info.param.name); });

// ---- every accepted flush answered once -------------------------------------

// What happens on one device before the service polls, in order: a flush
// request ('F'), the kernel's answer to one ('A'), an overflow of the node
// while nobody reads ('O'). The kernel answers nothing itself.
struct FlushRow {
    const char* name;
    int handle;
    const char* steps;
    size_t completions;
};

void PrintTo(const FlushRow& row, std::ostream* os) {
    *os << row.name;
}

class FlushAnswers : public testing::TestWithParam<FlushRow> {};

// Whatever the kernel threw away, every request that returned 0 is completed
// once, and none that was not made.
TEST_P(FlushAnswers, CompleteEveryAcceptedRequestOnce) {
    const FlushRow& row = GetParam();
    test::expectNoFlickerLibrary().times(1);
    test::expectError("HrmSensor_common::readEvents, events dropped by the kernel").anyTimes();
    test::expectError("pollEvents, readEvents nb = 0, i = 0").anyTimes();
    test::expectError("pollEvents, readEvents nb = 0, i = 1").anyTimes();
    sim::PhoneConfig config;
    config.kernel_answers = false;
    Rig rig({}, config);
    const bool grip = row.handle == kGrip;
    sim::InputDevice& node = grip ? rig.phone.grip() : rig.phone.hrm();
    ASSERT_EQ(rig.device->activate(grip ? kGrip : kRawPpg, 1), 0);
    const sim::Event answer = grip ? sim::Event{EV_REL, GRIP_FLUSH_CODE, 1}
                                   : sim::Event{EV_REL, HRM_FLUSH_CODE, row.handle};
    int sample = 1;
    auto sendSample = [&] {
        ++sample;
        if (grip)
            node.send({{EV_REL, GRIP_STATE_CODE, sample}, {EV_SYN, SYN_REPORT, 0}});
        else
            node.send({{EV_REL, 0, sample}, {EV_SYN, SYN_REPORT, 0}});
    };
    for (const char* step = row.steps; *step != '\0'; ++step) {
        switch (*step) {
            case 'F':
                ASSERT_EQ(rig.device->flush(row.handle), 0);
                break;
            case 'A':
                node.send({answer, {EV_SYN, SYN_REPORT, 0}});
                break;
            case 'O': {
                const uint64_t dropped = node.droppedRecords();
                while (node.droppedRecords() == dropped) sendSample();
                break;
            }
        }
    }
    // A last sample: once it is in, everything before it was decoded.
    sendSample();
    const int last = sample - 1;
    rig.startPolling();
    EXPECT_TRUE(rig.collector->waitFor([&](const Events& events) {
        for (const sensors_event_t& event : events)
            if (event.sensor == (grip ? kGrip : kRawPpg) && sampleNumber(event) == last)
                return true;
        return false;
    }));
    EXPECT_EQ(flushCompletes(rig.collector->events(), row.handle), row.completions);
    rig.finish(2 * static_cast<long>(sample));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlushAnswers,
    testing::Values(FlushRow{"Answered", kRawPpg, "FA", 1},
                    FlushRow{"AnswerThrownAway", kRawPpg, "FAO", 1},
                    FlushRow{"AnsweredAfterTheOverflow", kRawPpg, "FOA", 1},
                    FlushRow{"TwoOverflows", kRawPpg, "FAOO", 1},
                    FlushRow{"AnswerWithoutRequest", kRawPpg, "A", 1},
                    FlushRow{"RequestedAfterTheOverflow", kRawPpg, "OFA", 1},
                    FlushRow{"TwoInFlightOneThrownAway", kRawPpg, "FAFOA", 2},
                    FlushRow{"TwoInFlightBothThrownAway", kRawPpg, "FFAAO", 2},
                    FlushRow{"TwoInFlightBothAnsweredAfter", kRawPpg, "FFOAA", 2},
                    FlushRow{"OneBeforeAndOneAfterTheOverflow", kRawPpg, "FOFAA", 2},
                    FlushRow{"NoRequestNoCompletion", kRawPpg, "O", 0},
                    FlushRow{"AnotherHandleKeepsItsOwn", HANDLE_HRM_LED_IR, "FAO", 1},
                    FlushRow{"GripAnswerThrownAway", kGrip, "FAO", 1},
                    FlushRow{"GripAnsweredAfterTheOverflow", kGrip, "FOA", 1}),
    [](const testing::TestParamInfo<FlushRow>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- control threads storming while the poll thread collects ----------------

constexpr auto kStormTime = std::chrono::seconds(2);
constexpr int kStormHandles[] = {HANDLE_BIO,        HANDLE_BIO_ALC,     HANDLE_REAR_PROX_DETECT,
                                 HANDLE_HRM_LED_IR, HANDLE_HRM_LED_RED, HANDLE_GRIP};

TEST(Storm, FourControlThreadsWhilePolling) {
    test::expectNoFlickerLibrary().times(1);
    // What a sample end gives depends on which mode the threads left running.
    test::expectErrorMatching(R"(pollEvents, readEvents nb = 0, i = [0-2])").anyTimes();
    Rig rig;
    rig.startPolling();
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        threads.emplace_back([&, seed] {
            std::mt19937 random(seed);
            while (running) {
                // Flush answers too would be dropped by a kernel whose
                // reader is behind: every sample is to come once.
                if (rig.phone.anyReaderBehind()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    continue;
                }
                const int handle = kStormHandles[random() % 6];
                int result = 0;
                switch (random() % 4) {
                    case 0:
                        result = rig.device->activate(handle, 1);
                        break;
                    case 1:
                        result = rig.device->activate(handle, 0);
                        break;
                    case 2:
                        result = rig.device->batch(handle, 0, 5000000 + random() % 20000000, 0);
                        break;
                    default:
                        result = rig.device->flush(handle);
                        break;
                }
                // Heart-rate requests may be refused by the running mode.
                EXPECT_TRUE(result == 0 || (result == -1 && handle != kGrip))
                    << "handle " << handle << ": " << result;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
            }
        });
    }
    std::thread kernel([&] {
        int n = 0;
        while (running) {
            if (rig.phone.anyReaderBehind()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            ++n;
            rig.phone.hrm().send({{EV_REL, 0, n + 1}, {EV_SYN, 0, 0}});
            rig.phone.grip().send({{EV_REL, 9, n + 1}, {EV_SYN, 0, 0}});
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::this_thread::sleep_for(kStormTime);
    running = false;
    for (std::thread& thread : threads) thread.join();
    kernel.join();
    // An enabling reports the state it read from the axis (no sample
    // number), never a kernel report's value again.
    rig.checkSamples({});
    EXPECT_EQ(rig.phone.hrm().droppedRecords() + rig.phone.grip().droppedRecords(), 0u);
    rig.finish(1000000);
}

}  // namespace

namespace {

// ---- the PPG debug capture on a /data that fails ---------------------------

const std::string kCaptureDir = "/data/HRM_debug";

int captureFiles() {
    int count = 0;
    DIR* dir = opendir(kCaptureDir.c_str());
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        count += name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
    }
    if (dir != nullptr) closedir(dir);
    return count;
}

struct CaptureRow {
    const char* name;
    std::function<void(Rig&)> fault;
    int files;  // capture files left afterwards
    std::function<void()> declare;
};

void PrintTo(const CaptureRow& row, std::ostream* os) {
    *os << row.name;
}

class Capture : public testing::TestWithParam<CaptureRow> {
protected:
    void SetUp() override {
        const std::string problem = test::privateDataProblem();
        if (!problem.empty()) {
            if (test::onCi()) FAIL() << problem;
            GTEST_SKIP() << problem;
        }
        std::filesystem::remove_all(kCaptureDir);
        setenv("ro.debug_level", DEBUG_LEVEL_MID, 1);
    }
    void TearDown() override { unsetenv("ro.debug_level"); }
};

// Capture is a debug aid: whatever /data does, the samples flow as before.
TEST_P(Capture, FailsQuietlyAndTheSamplesFlow) {
    const CaptureRow& row = GetParam();
    test::expectNoFlickerLibrary().times(1);
    if (row.declare) row.declare();
    Rig rig;
    rig.phone.testbed().writeFile(kernel::path::kHrmDebug, "3\n");
    rig.phone.testbed().writeFile(kernel::path::kLedCurrent, "2A1F\n");
    row.fault(rig);
    ASSERT_EQ(rig.device->activate(kRawPpg, 1), 0);
    ASSERT_EQ(rig.device->activate(kGrip, 1), 0);
    rig.streamBoth();
    EXPECT_EQ(rig.device->activate(kRawPpg, 0), 0);
    rig.finish();
    EXPECT_EQ(captureFiles(), row.files);
}

void refuseData(int error) {
    faults::addRule({faults::Call::kMkdir, kCaptureDir, error});
    faults::addRule({faults::Call::kOpen, ".csv", error});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Capture,
    testing::Values(
        CaptureRow{"Working", [](Rig&) {}, 1, {}},
        CaptureRow{"DataMissing", [](Rig&) { refuseData(ENOENT); }, 0, {}},
        CaptureRow{"DataReadOnly", [](Rig&) { refuseData(EROFS); }, 0, {}},
        CaptureRow{"DataFull",
                   [](Rig&) {
                       faults::addRule({faults::Call::kWrite, ".csv", ENOSPC});
                   },
                   1,
                   {}},
        CaptureRow{
            "LedCurrentMissing",
            [](Rig& rig) { rig.phone.testbed().remove(kernel::path::kLedCurrent); }, 1,
            [] { test::expectError("HrmSensor_common::led_current file open error.").atLeast(1); }},
        CaptureRow{
            "DebugSwitchMissing",
            [](Rig& rig) { rig.phone.testbed().remove(kernel::path::kHrmDebug); }, 0,
            [] { test::expectError("HrmSensor_common::hrm_debug file open error.").atLeast(1); }}),
    [](const testing::TestParamInfo<CaptureRow>& info) { return std::string(info.param.name); });

}  // namespace

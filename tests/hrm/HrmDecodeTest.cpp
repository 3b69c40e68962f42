// The heart-rate driver's event decoding: samples the kernel sends on the
// simulated hrm_sensor device, read through the driver's own descriptor.
#include <errno.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <utils/SystemClock.h>

#include "sim/HrmKernel.h"
#include "tests/hrm/HrmProbe.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

using sim::Event;
using sim::Phone;
using test::HrmProbe;

// The log assertions below count or look up lines under this tag at debug level.
const char* const kTag = "SensorsBio";

constexpr int kTypeBio = 0x10019;
constexpr int kTypeAlc = 0x10029;
constexpr int kTypeProx = 0x1002C;
constexpr int kTypeLedIr = 0x10023;
constexpr int kTypeLedRed = 0x10024;

// A short sample: the two sums (stored values) and the end of the sample.
std::vector<Event> sums(int ir, int red) {
    // Each record carries the stored value plus one, because decoding subtracts one: sums(1999, 0)
    // sends 2000 and 1 and is read back as 1999 and 0. Tests that spell out their records have to
    // add the one themselves.
    return {{EV_REL, 0, ir + 1}, {EV_REL, 1, red + 1}, {EV_SYN, 0, 0}};
}

// Base fixture: a simulated phone, one driver on it and a log capture. sample() is the usual way
// in; tests that care about buffer size or about what stays parked between calls use send() and
// readCall() separately.
class Decode : public testing::Test {
protected:
    // The default argument also makes this the default constructor, which the parameterised
    // fixtures without a constructor of their own rely on.
    explicit Decode(const std::string& chip = "MAX86907") : phone(config(chip)), hrm(&phone) {}

    // Static because it runs in the initialiser of phone, before the members of the fixture exist.
    static sim::PhoneConfig config(const std::string& chip) {
        sim::PhoneConfig c;
        c.chip = chip;
        return c;
    }

    // The handles are enabled in the order given, which decides the mode the driver ends up in. A
    // failed assertion here leaves only this helper, not the calling test.
    void enableAll(std::initializer_list<int> handles) {
        for (int handle : handles) ASSERT_EQ(hrm.enable(handle, 1), 0) << handle;
    }

    // One call after the input became readable, with the events it wrote.
    std::vector<sensors_event_t> readCall(int count) {
        // At least one slot is allocated even for a count of zero, while the driver is still
        // passed the caller's count unchanged.
        std::vector<sensors_event_t> events(count > 0 ? count : 1);
        const int n = test::readOnce(hrm, events.data(), count);
        // An EXPECT, since the fatal ASSERT macros can't be used in a function that returns a
        // value. A negative result is reported here and then becomes an empty vector.
        EXPECT_GE(n, 0);
        events.resize(n > 0 ? n : 0);
        return events;
    }

    // Sends one sample and reads until its sample end has been decoded.
    std::vector<sensors_event_t> sample(const std::vector<Event>& records, int count = 16) {
        // All records are sent before the first read, so events of several calls are joined in
        // decoding order. Three records take one call, the eleven of a sample with eight EV_ABS
        // channels and two sums would take two.
        phone.hrm().send(records);
        std::vector<sensors_event_t> got;
        // Seven records per read: a long sample takes more than one call.
        for (size_t consumed = 0; consumed < records.size(); consumed += 7) {
            auto events = readCall(count);
            got.insert(got.end(), events.begin(), events.end());
        }
        return got;
    }

    // The order of these members matters: hrm is constructed with the address of phone, so phone
    // has to be declared first, and is then also destroyed after it.
    sim::Phone phone;
    HrmProbe hrm;
    test::LogCapture log;
};

// Compares only as many leading data values as the caller lists, and leaves the timestamp to the
// caller. A list of one value says nothing about data[1] and beyond.
void expectEvent(const sensors_event_t& event, int handle, int type, std::vector<float> data) {
    EXPECT_EQ(event.version, 104);
    EXPECT_EQ(event.sensor, handle);
    EXPECT_EQ(event.type, type);
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(event.data[i], data[i]) << "data[" << i << "]";
}

// A flush complete is a meta data event: sensor, type and timestamp are all zero, and the flushed
// handle is found in meta_data.sensor instead.
void expectFlushComplete(const sensors_event_t& event, int handle) {
    EXPECT_EQ(event.version, 2);
    EXPECT_EQ(event.sensor, 0);
    EXPECT_EQ(event.type, 0);
    EXPECT_EQ(event.timestamp, 0);
    EXPECT_EQ(event.meta_data.what, 1);
    EXPECT_EQ(event.meta_data.sensor, handle);
}

// ---- one event per mode ------------------------------------------------------

struct ModeCase {
    // Becomes the suffix of the generated test name, so it has to be unique within its table and
    // contain only characters that gtest accepts in names.
    const char* name;
    int handle;
    // Records as the kernel sends them, with the offset of one already added.
    std::vector<Event> records;
    int type;
    // Leading data values expected after decoding; later ones are not compared.
    std::vector<float> data;
};

// Runs on a chip whose proximity threshold is 2000, which the two proximity rows straddle with
// 1999 and 2000.
class EveryMode : public Decode, public testing::WithParamInterface<ModeCase> {
protected:
    EveryMode() : Decode("MAX86900") {}
};

TEST_P(EveryMode, DeliversItsEventWithAFreshTimestamp) {
    const ModeCase& c = GetParam();
    enableAll({c.handle});
    // Taken before the sample is sent and again after it was read, so the two readings bracket the
    // moment of decoding. A timestamp reused from elsewhere or taken from another clock would fall
    // outside.
    const int64_t before = android::elapsedRealtimeNano();
    auto events = sample(c.records);
    const int64_t after = android::elapsedRealtimeNano();
    ASSERT_EQ(events.size(), 1u);
    expectEvent(events[0], c.handle, c.type, c.data);
    EXPECT_GE(events[0].timestamp, before);
    EXPECT_LE(events[0].timestamp, after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryMode,
    testing::Values(
        ModeCase{"RawPpg",
                 3,
                 {{EV_REL, 0, 1201},
                  {EV_REL, 1, 1301},
                  {EV_REL, 2, 11},
                  {EV_REL, 3, 21},
                  {EV_REL, 4, 31},
                  {EV_SYN, 0, 0}},
                 kTypeBio,
                 {1200, 1300, 10, 20, 30}},
        // No status handling on chips without a flicker library family.
        ModeCase{
            "Ambient", 4, {{EV_REL, 0, 301}, {EV_REL, 1, -4}, {EV_SYN, 0, 0}}, kTypeAlc, {300, 0}},
        ModeCase{"ProximityFar", 5, sums(1999, 0), kTypeProx, {-3}},
        ModeCase{"ProximityNear", 5, sums(2000, 0), kTypeProx, {-1}},
        ModeCase{"LedIr", 6, {{EV_REL, 0, 1001}, {EV_SYN, 0, 0}}, kTypeLedIr, {1000}},
        ModeCase{"LedRed", 7, sums(5, 2000), kTypeLedRed, {2000}}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The kernel makes a frame readable at its SYN_REPORT only, so the other
// code arrives inside a frame.
TEST_F(Decode, ASyncRecordWithAnotherCodeEndsASampleLikeAnyOther) {
    enableAll({6});
    // One kernel frame, two samples: 8 decodes to 7 and is delivered at the SYN_CONFIG record, 9
    // decodes to 8 and is delivered at the final one.
    auto events = sample({{EV_REL, 0, 8}, {EV_SYN, SYN_CONFIG, 0}, {EV_REL, 0, 9}, {EV_SYN, 0, 0}});
    ASSERT_EQ(events.size(), 2u);
    expectEvent(events[0], 6, kTypeLedIr, {7});
    expectEvent(events[1], 6, kTypeLedIr, {8});
}

TEST_F(Decode, AbsentCodesKeepTheirLastValue) {
    enableAll({6, 7});
    auto first = sample(sums(500, 600));
    ASSERT_EQ(first.size(), 2u);
    // Only the IR sum is sent. The RED event is still delivered, with the 600 kept from the first
    // sample.
    auto second = sample({{EV_REL, 0, 701}, {EV_SYN, 0, 0}});
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].data[0], 700);
    EXPECT_EQ(second[1].data[0], 600);
}

// Kernel values are offset by one as unsigned 32-bit words, so the lowest
// value wraps instead of overflowing.
TEST_F(Decode, LowestKernelValueWrapsToTheHighest) {
    enableAll({3});
    // INT32_MIN is the word 0x80000000, and one less is 0x7FFFFFFF, that is INT32_MAX. The EV_ABS
    // record takes the same lowest value through the other record type; its result is not compared
    // here.
    auto events = sample({{EV_REL, 0, INT32_MIN}, {EV_ABS, 7, INT32_MIN}, {EV_SYN, 0, 0}});
    ASSERT_EQ(events.size(), 1u);
    // The cast is needed for the comparison: a float can't hold INT32_MAX exactly, so both sides
    // must be rounded the same way.
    EXPECT_EQ(events[0].data[0], static_cast<float>(INT32_MAX));
}

TEST_F(Decode, NoModeProducesNoSampleEvents) {
    // With no handle enabled the records are still consumed, but the end of the sample writes no
    // event.
    auto events = sample(sums(1, 2));
    EXPECT_TRUE(events.empty());
}

// ---- raw PPG with the LED channels, and parking ------------------------------

struct ParkCase {
    const char* name;
    std::vector<int> handles;  // enabled in this order
    // Buffer size of the first call, chosen smaller than the number of events the sample produces.
    int first_count;
    // Sensors delivered by that first call, in order.
    std::vector<int> first_handles;
    // Slot 4 belongs to the IR event of handle 6 and slot 5 to the RED event of handle 7.
    std::vector<bool> parked;  // pending_flags[4], [5]
};

class Parking : public Decode, public testing::WithParamInterface<ParkCase> {};

// Three calls over two samples. The first overflows its buffer and parks the rest, the second
// returns just the parked events, and the third decodes the second sample in full.
TEST_P(Parking, OwedEventsComeFirstAtTheNextCall) {
    const ParkCase& c = GetParam();
    for (int handle : c.handles) ASSERT_EQ(hrm.enable(handle, 1), 0);
    phone.hrm().send(sums(1000, 2000));
    auto first = readCall(c.first_count);
    ASSERT_EQ(first.size(), c.first_handles.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].sensor, c.first_handles[i]);
    EXPECT_EQ(hrm.pending_flags[4], c.parked[0]);
    EXPECT_EQ(hrm.pending_flags[5], c.parked[1]);

    // The next sample waits in the device while the parked events go out.
    phone.hrm().send(sums(3000, 4000));
    ASSERT_TRUE(test::waitReadable(hrm.getFd()));
    // There is room for ten events, yet only the owed ones are expected: a call that delivers
    // parked events doesn't go on to decode the waiting sample.
    auto second = readCall(10);
    const size_t owed = (c.parked[0] ? 1 : 0) + (c.parked[1] ? 1 : 0);
    ASSERT_EQ(second.size(), owed);
    for (const auto& event : second) {
        // Parked events keep the time and the values of the sample they came from, so 1000 and
        // 2000 are expected although 3000 and 4000 have already been sent.
        EXPECT_EQ(event.timestamp, first[0].timestamp);
        EXPECT_EQ(event.data[0], event.sensor == 6 ? 1000 : 2000);
    }
    EXPECT_FALSE(hrm.hasPendingEvents());

    // The parking sync record was consumed once: the next call decodes the
    // second sample, not the first one again.
    auto third = readCall(10);
    // With room for everything, the third call gives what the first sample was split into.
    // HrmRoomForRawAndIr, for example, expects 2 + 1 = 3 events.
    ASSERT_EQ(third.size(), c.first_handles.size() + owed);
    // Holds for each row, since the first event is either raw PPG or LED IR and both carry the IR
    // sum in data[0].
    EXPECT_EQ(third[0].data[0], 3000);
}

// The buffer size decides what is parked: with 3, 6 and 7 enabled, one slot parks IR and RED, two
// slots park RED alone. In HrmWithRedOnly handle 6 is off, so slot 4 stays clear although the
// buffer was full.
INSTANTIATE_TEST_SUITE_P(
    Table, Parking,
    testing::Values(ParkCase{"HrmRoomForRawOnly", {6, 7, 3}, 1, {3}, {true, true}},
                    ParkCase{"HrmRoomForRawAndIr", {6, 7, 3}, 2, {3, 6}, {false, true}},
                    ParkCase{"HrmWithRedOnly", {7, 3}, 1, {3}, {false, true}},
                    ParkCase{"CombinedRoomForIrOnly", {6, 7}, 1, {6}, {false, true}},
                    ParkCase{"CombinedWithHrmRoomForRaw", {3, 6, 7}, 1, {3}, {true, true}}),
    [](const testing::TestParamInfo<ParkCase>& info) { return std::string(info.param.name); });

struct OrderCase {
    const char* name;
    std::vector<int> handles;
    // Sensors in the order in which their events are expected.
    std::vector<int> delivered;
};

class SharedTimestamp : public Decode, public testing::WithParamInterface<OrderCase> {};

TEST_P(SharedTimestamp, RawThenIrThenRed) {
    for (int handle : GetParam().handles) ASSERT_EQ(hrm.enable(handle, 1), 0);
    // Three slots are exactly enough for raw, IR and RED, so nothing is parked and the order
    // within one call can be checked.
    auto events = sample({{EV_REL, 0, 11}, {EV_REL, 1, 21}, {EV_REL, 2, 31}, {EV_SYN, 0, 0}}, 3);
    ASSERT_EQ(events.size(), GetParam().delivered.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].sensor, GetParam().delivered[i]);
        EXPECT_EQ(events[i].timestamp, events[0].timestamp);
    }
    // The first event is raw PPG if handle 3 is enabled, with codes 0 to 2 decoded to 10, 20 and
    // 30. Otherwise it is LED IR, which has the IR sum of 10.
    expectEvent(events[0], events[0].sensor, events[0].sensor == 3 ? kTypeBio : kTypeLedIr,
                events[0].sensor == 3 ? std::vector<float>{10, 20, 30} : std::vector<float>{10});
}

// The first two rows enable the same handles in a different order and expect the same delivery, so
// the order of events doesn't depend on the order of enabling.
INSTANTIATE_TEST_SUITE_P(Table, SharedTimestamp,
                         testing::Values(OrderCase{"HrmOnTopOfLeds", {6, 7, 3}, {3, 6, 7}},
                                         OrderCase{"CombinedWithHrmBelow", {3, 6, 7}, {3, 6, 7}},
                                         OrderCase{"CombinedAlone", {6, 7}, {6, 7}}),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Decode, ParkedEventsLeaveOnePerSlot) {
    enableAll({6, 7, 3});
    phone.hrm().send(sums(1000, 2000));
    // The raw event takes the only slot, which parks both LED events. Each later call with one
    // slot then hands out one of them, IR before RED.
    ASSERT_EQ(readCall(1).size(), 1u);
    const int expected[] = {6, 7};
    for (int handle : expected) {
        auto events = readCall(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].sensor, handle);
    }
    EXPECT_FALSE(hrm.hasPendingEvents());
}

// The RED event is parked when both LED handles are switched off. The next call must discard it
// and return 0, since its mode no longer runs.
TEST_F(Decode, ParkedEventsOfAStoppedModeAreDropped) {
    enableAll({6, 7});
    phone.hrm().send(sums(1, 2));
    ASSERT_EQ(readCall(1).size(), 1u);
    ASSERT_TRUE(hrm.hasPendingEvents());
    ASSERT_EQ(hrm.enable(7, 0), 0);
    ASSERT_EQ(hrm.enable(6, 0), 0);
    sensors_event_t events[4];
    EXPECT_EQ(hrm.readEvents(events, 4), 0);
    EXPECT_FALSE(hrm.hasPendingEvents());
}

// A count of zero is answered with 0 and an error line, and the parked RED event has to survive it
// for a later call with room.
TEST_F(Decode, ZeroCountTouchesNothing) {
    enableAll({6, 7});
    phone.hrm().send(sums(1, 2));
    ASSERT_EQ(readCall(1).size(), 1u);
    sensors_event_t event;
    EXPECT_EQ(hrm.readEvents(&event, 0), 0);
    test::expectError("HrmSensor_common::count is small(0)").times(1);
    EXPECT_TRUE(hrm.pending_flags[5]);
}

TEST_F(Decode, RawSamplesGoToTheCaptureWhenDebugging) {
    test::DebugLevel property(DEBUG_LEVEL_MID);
    HrmProbe debugging(&phone);
    ASSERT_EQ(debugging.enable(3, 1), 0);
    std::vector<Event> records;
    for (uint16_t code = 0; code < 8; ++code) records.push_back({EV_ABS, code, 101 + code});
    records.insert(records.end(), {{EV_REL, 0, 1201}, {EV_REL, 1, 1301}, {EV_SYN, 0, 0}});
    phone.hrm().send(records);
    sensors_event_t events[4];
    for (int calls = 0; calls < 2; ++calls) ASSERT_GE(test::readOnce(debugging, events, 4), 0);
    ASSERT_EQ(debugging.saved.size(), 1u);
    EXPECT_EQ(debugging.saved[0].channels,
              (std::vector<unsigned int>{100, 101, 102, 103, 104, 105, 106, 107}));
    EXPECT_EQ(debugging.saved[0].sum_ir, 1200);
    EXPECT_EQ(debugging.saved[0].sum_red, 1300);
}

struct ReadFailureCase {
    const char* name;
    bool unplug;  // otherwise a non-blocking descriptor with nothing to read
    // The negated errno that readEvents is expected to return.
    int result;
    const char* log;
};

class ReadFailure : public Decode, public testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailure, IsLoggedWithTheDescriptor) {
    enableAll({3});
    if (GetParam().unplug) {
        phone.hrm().vanish();
        // The loss of the device also makes the descriptor readable, and the read that follows
        // then fails.
        ASSERT_TRUE(test::waitReadable(hrm.getFd()));
    } else {
        // Without this flag a read with no input would block instead of failing with EAGAIN.
        ASSERT_EQ(fcntl(hrm.getFd(), F_SETFL, O_NONBLOCK), 0);
    }
    sensors_event_t events[4];
    // Called directly rather than through readCall(), which expects a result that isn't negative.
    EXPECT_EQ(hrm.readEvents(events, 4), GetParam().result);
    test::expectError(std::string(GetParam().log) + " (" + std::to_string(hrm.getFd()) + ", " +
                      std::to_string(GetParam().result) + ")")
        .times(1);
    // The reader logs the bare -1 of the failed read, while the driver's own message above carries
    // the negated errno. Each must appear once.
    test::expectError("InputEventCircularReader::fill, failed to read event(-1)").times(1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadFailure,
    testing::Values(
        ReadFailureCase{
            "NothingToRead", false, -EAGAIN,
            "HrmSensor_common::readEvents, received partial events or failed to read events"},
        // As evdev answers a reader of a device that has gone.
        ReadFailureCase{
            "Unplugged", true, -ENODEV,
            "HrmSensor_common::readEvents, received partial events or failed to read events"}),
    [](const testing::TestParamInfo<ReadFailureCase>& info) {
        return std::string(info.param.name);
    });

// The last axis values are shared by the drivers in the process, not kept per object: the second
// driver has never read a RED sum and still delivers the 600 that the first one decoded.
TEST_F(Decode, AxisValuesOutliveTheDriverThatReadThem) {
    enableAll({7});
    const std::vector<sensors_event_t> first = sample(sums(5, 600));
    ASSERT_EQ(first.size(), 1u);
    HrmProbe other(&phone);
    ASSERT_EQ(other.enable(7, 1), 0);
    // No RED sum in this sample: the module's last one is reused.
    phone.hrm().send({{EV_REL, 0, 8}, {EV_SYN, 0, 0}});
    sensors_event_t event;
    ASSERT_EQ(test::readOnce(other, &event, 1), 1);
    expectEvent(event, 7, kTypeLedRed, {first[0].data[0]});
}

// ---- ambient light ---------------------------------------------------------

struct AmbientCase {
    const char* name;
    const char* chip;
    // These four inputs are stored values; the test adds the one when it builds the records.
    int light;   // rel_values[0]
    int status;  // rel_values[1]
    // Value of EV_ABS code 3, which the ADPD143RI rows expect as the light value once abs7 reaches
    // the limit.
    int abs3;
    // Value of EV_ABS code 7, compared with a limit of 8500 on the ADPD143RI rows.
    int abs7;
    float data0;
    float data1;
    const char* error;  // null: none
};

// Doesn't build on Decode: the chip differs from row to row, so each test creates its own phone
// and driver from its parameter.
class AmbientRule : public testing::TestWithParam<AmbientCase> {};

// No flicker library is on the library path of this program, so every
// measurement lacks its entry points.
TEST_P(AmbientRule, WithoutFlickerLibrary) {
    const AmbientCase& c = GetParam();
    sim::PhoneConfig config;
    config.chip = c.chip;
    sim::Phone phone(config);
    HrmProbe hrm;
    ASSERT_EQ(hrm.enable(4, 1), 0);
    // The kernel held other values, so the input core passes the case's.
    phone.hrm().setAbs(3, c.abs3 + 2);
    phone.hrm().setAbs(7, c.abs7 + 2);
    phone.hrm().send({{EV_ABS, 3, c.abs3 + 1},
                      {EV_ABS, 7, c.abs7 + 1},
                      {EV_REL, 0, c.light + 1},
                      {EV_REL, 1, c.status + 1},
                      {EV_SYN, 0, 0}});
    sensors_event_t events[4];
    ASSERT_EQ(test::readOnce(hrm, events, 4), 1);
    expectEvent(events[0], 4, kTypeAlc, {c.data0, c.data1});
    if (c.error) test::expectError(c.error).times(1);
}

// On ADPD143RI the light is abs7 below 8500 and abs3 from there on: 8499 gives 8499, 8500 gives
// 77. Both are unsigned, so an abs7 of -1 counts as huge and an abs3 of -1 reads 4294967295. A
// status of -5 or -4 turns the light into -2, and -2 turns it into -1. MAX86907B reports other
// statuses as 0, and MAX86902 ignores the status altogether.
INSTANTIATE_TEST_SUITE_P(
    Table, AmbientRule,
    testing::Values(
        AmbientCase{"AdiIrBelowLimit", "ADPD143RI", 5, 0, 77, 8499, 8499, 0, nullptr},
        AmbientCase{"AdiIrAtLimit", "ADPD143RI", 5, 0, 77, 8500, 77, 0, nullptr},
        AmbientCase{"AdiIrMinusOneIsHuge", "ADPD143RI", 5, 3, 77, -1, 77, 3, nullptr},
        AmbientCase{"AdiChannelUnsigned", "ADPD143RI", 5, 0, -1, 9000, 4294967295.0f, 0, nullptr},
        AmbientCase{"AdiI2cError", "ADPD143RI", 5, -5, 77, 100, -2, -5,
                    "HrmSensor_common:: F_ERR_I2C"},
        AmbientCase{"AdiPwellError", "ADPD143RI", 5, -4, 77, 100, -2, -4,
                    "HrmSensor_common:: F_ERR_PWELL"},
        AmbientCase{"AdiMeasureWithoutLibrary", "ADPD143RI", 5, -2, 77, 100, -1, -2,
                    "HrmSensor_common::flicker lib open fail"},
        AmbientCase{"MaximLight", "MAX86907B", 640, 7, 0, 0, 640, 0, nullptr},
        AmbientCase{"MaximI2cError", "MAX86907B", 640, -5, 0, 0, -2, -5,
                    "HrmSensor_common:: F_ERR_I2C"},
        AmbientCase{"MaximPwellError", "MAX86909", 640, -4, 0, 0, -2, -4,
                    "HrmSensor_common:: F_ERR_PWELL"},
        AmbientCase{"MaximMeasureWithoutLibrary", "MAX86907", 640, -2, 0, 0, -1, 0, nullptr},
        AmbientCase{"OtherChipNoStatus", "MAX86902", 640, -5, 0, 0, 640, 0, nullptr}),
    [](const testing::TestParamInfo<AmbientCase>& info) { return std::string(info.param.name); });

// ---- proximity -------------------------------------------------------------

class Proximity : public Decode {
protected:
    Proximity() : Decode("MAX86900") {}  // threshold 2000
};

// Near starts at 2000, and an event is sent only when the state changes. 2000 gives -1, 2500 is
// still near, 1999 gives -3, 0 and -5 are still far, and 2001 gives -1 again. The -5 shows that
// the comparison is signed: as an unsigned word it would count as near.
TEST_F(Proximity, DeliversOnlyChanges) {
    enableAll({5});
    const struct {
        int value;
        int delivered;  // 0: nothing
    } steps[] = {{2000, -1}, {2500, 0}, {1999, -3}, {0, 0}, {-5, 0}, {2001, -1}};
    for (const auto& step : steps) {
        auto events = sample(sums(step.value, 0));
        if (step.delivered == 0) {
            EXPECT_TRUE(events.empty()) << step.value;
        } else {
            ASSERT_EQ(events.size(), 1u) << step.value;
            expectEvent(events[0], 5, kTypeProx, {static_cast<float>(step.delivered)});
        }
    }
}

// Switching the sensor off and on forgets the last delivered state, so the same far reading is
// reported a second time.
TEST_F(Proximity, ReenablingDeliversTheSameValueAgain) {
    enableAll({5});
    ASSERT_EQ(sample(sums(100, 0)).size(), 1u);
    ASSERT_EQ(hrm.enable(5, 0), 0);
    ASSERT_EQ(hrm.enable(5, 1), 0);
    auto events = sample(sums(100, 0));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data[0], -3);
}

// The poll thread may decode a frame while a disable of proximity waits for
// the kernel's stores: a level it reported already is not reported again.
class ProximityDisable : public Proximity, public testing::WithParamInterface<int> {};

TEST_P(ProximityDisable, AFrameDecodedMeanwhileRepeatsNoReport) {
    const int below = GetParam();
    if (below != 0) enableAll({below});
    enableAll({5});
    ASSERT_EQ(sample(sums(100, 0)).size(), 1u);
    phone.hrm().send(sums(100, 0));
    ASSERT_TRUE(test::waitReadable(hrm.getFd()));
    std::vector<sensors_event_t> meanwhile;
    phone.testbed().setWriteHandler(Phone::enablePath(Phone::kHrmNumber), [&](const std::string&) {
        if (!hrm.hasPendingEvents() && !test::waitReadable(hrm.getFd(), 0)) return;
        sensors_event_t events[16];
        const int n = hrm.readEvents(events, 16);
        if (n > 0) meanwhile.insert(meanwhile.end(), events, events + n);
    });
    ASSERT_EQ(hrm.enable(5, 0), 0);
    EXPECT_EQ(meanwhile.size(), 0u);
}

// Proximity alone, and over LED RED, to which the disable returns.
INSTANTIATE_TEST_SUITE_P(Below, ProximityDisable, testing::Values(0, 7));

// ---- ambient stop ----------------------------------------------------------

TEST_F(Decode, AmbientStopFollowsTheNewModesEvent) {
    enableAll({4, 6});
    // Enabling a LED over ambient light ends the ambient mode. The stop is only noted here and is
    // sent at the end of the next sample.
    ASSERT_EQ(hrm.ambient_stop_pending, 1);
    auto events = sample(sums(900, 0));
    ASSERT_EQ(events.size(), 2u);
    expectEvent(events[0], 6, kTypeLedIr, {900});
    expectEvent(events[1], 4, kTypeAlc, {-2, -3});
    EXPECT_EQ(hrm.ambient_stop_pending, 0);
    EXPECT_TRUE(log.contains(ANDROID_LOG_DEBUG, kTag, "HrmSensor_common:: F_STOP_AMBIENT"));
    // The stop is sent once: the following sample gives its LED event alone.
    EXPECT_TRUE(sample(sums(901, 0)).size() == 1u);
}

TEST_F(Decode, AmbientStopParksWhenTheBufferIsFull) {
    enableAll({4, 6});
    phone.hrm().send(sums(900, 0));
    auto first = readCall(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].sensor, 6);
    // The LED event took the only slot, so the stop waits in slot 2 and goes out by itself at the
    // next call, without a new sample.
    ASSERT_TRUE(hrm.pending_flags[2]);
    auto second = readCall(4);
    ASSERT_EQ(second.size(), 1u);
    expectEvent(second[0], 4, kTypeAlc, {-2, -3});
}

TEST_F(Decode, AmbientStopAloneWhenProximityUnchanged) {
    enableAll({5});
    // Delivers the far state once, so that the same reading later counts as unchanged.
    ASSERT_EQ(sample(sums(10, 0)).size(), 1u);
    // Ambient over proximity, then a LED request over ambient sets the stop;
    // removing both returns to proximity before any sample.
    enableAll({4, 6});
    ASSERT_EQ(hrm.enable(4, 0), 0);
    ASSERT_EQ(hrm.enable(6, 0), 0);
    ASSERT_EQ(hrm.active_mode, 3);
    // Handle 5 stayed enabled throughout, so its last state was kept and a reading of 10 gives no
    // proximity event. The stop must be sent even though there is no other event for it to follow.
    auto events = sample(sums(10, 0));
    ASSERT_EQ(events.size(), 1u);
    expectEvent(events[0], 4, kTypeAlc, {-2, -3});
}

// The noted stop survives the removal of both handles and is still sent at the next end of a
// sample, where no mode would otherwise give an event.
TEST_F(Decode, AmbientStopIsSentWithNoModeRunning) {
    enableAll({4, 6});
    ASSERT_EQ(hrm.enable(6, 0), 0);
    ASSERT_EQ(hrm.enable(4, 0), 0);
    auto events = sample(sums(1, 1));
    ASSERT_EQ(events.size(), 1u);
    expectEvent(events[0], 4, kTypeAlc, {-2, -3});
}

// ---- a frame queued across a switch ----------------------------------------

// Frames carry no mode: one the kernel made while LED IR ran alone must not
// come out as a sample of both LEDs, with a red channel it never lit.
TEST_F(Decode, AFrameMadeBeforeTheSwitchMakesNoEventOfTheNewMode) {
    enableAll({6});
    phone.hrm().send({{EV_REL, 0, 901}, {EV_SYN, SYN_REPORT, 0}});
    ASSERT_TRUE(test::waitReadable(hrm.getFd()));
    enableAll({7});
    ASSERT_EQ(hrm.active_mode, MODE_LED_IR_RED);
    EXPECT_TRUE(readCall(16).empty());
    const auto events = sample(sums(910, 920));
    ASSERT_EQ(events.size(), 2u);
    expectEvent(events[0], 6, kTypeLedIr, {910});
    expectEvent(events[1], 7, kTypeLedRed, {920});
}

// ---- flush answers and odd records -------------------------------------------

class FlushAnswer : public Decode, public testing::WithParamInterface<int> {};

// No sensor is enabled: the flush request and its answer don't depend on a running mode.
TEST_P(FlushAnswer, KernelAnswerBecomesFlushComplete) {
    ASSERT_EQ(hrm.flush(GetParam()), 0);
    auto events = test::readEventsUntil(hrm, 1);
    ASSERT_EQ(events.size(), 1u);
    expectFlushComplete(events[0], GetParam());
}

// The end of the range is exclusive, so this covers handles 3 to 7.
INSTANTIATE_TEST_SUITE_P(Handles, FlushAnswer, testing::Range(3, 8));

TEST_F(Decode, FlushAnswerAmongSamples) {
    enableAll({6});
    // The value of code 9 is the handle itself, without the offset of one: 7 means handle 7, while
    // the 5 of code 0 decodes to 4. The flush complete is written as soon as its record is
    // decoded, so it comes before the sample that ends later.
    auto events = sample({{EV_REL, 0, 5}, {EV_REL, 9, 7}, {EV_SYN, 0, 0}});
    ASSERT_EQ(events.size(), 2u);
    expectFlushComplete(events[0], 7);
    expectEvent(events[1], 6, kTypeLedIr, {4});
}

// The sync record of a flush answer ends no sample: nothing is delivered
// again with a fresh timestamp.
struct FlushOnlyCase {
    const char* name;
    std::vector<int> handles;  // enabled
    std::vector<Event> frame;
};

class FlushOnlyFrame : public Decode, public testing::WithParamInterface<FlushOnlyCase> {};

TEST_P(FlushOnlyFrame, GivesTheFlushCompleteAlone) {
    for (int handle : GetParam().handles) ASSERT_EQ(hrm.enable(handle, 1), 0) << handle;
    // Gives the driver values first, so that a sync record wrongly taken as the end of a sample
    // would have something to deliver again.
    ASSERT_FALSE(sample(sums(100, 200)).empty());
    auto events = sample(GetParam().frame);
    // In these rows handle 4 is not enabled, yet its flush complete is expected, and nothing
    // besides it.
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(events.size());
    expectFlushComplete(events[0], 4);
    // A frame with values still ends in its sample.
    EXPECT_FALSE(sample(sums(101, 201)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlushOnlyFrame,
    testing::Values(FlushOnlyCase{"RawPpgWithLeds", {3, 6, 7}, {{EV_REL, 9, 4}, {EV_SYN, 0, 0}}},
                    FlushOnlyCase{"LedIr", {6}, {{EV_REL, 9, 4}, {EV_SYN, 0, 0}}},
                    FlushOnlyCase{"BothLeds", {6, 7}, {{EV_REL, 9, 4}, {EV_SYN, 0, 0}}}),
    [](const testing::TestParamInfo<FlushOnlyCase>& info) { return std::string(info.param.name); });

TEST_F(Decode, RecordsLeftInTheRingAreDeliveredWithoutARead) {
    enableAll({6});
    // Two frames of two records fit in one read. The call with one slot stops after the LED event,
    // and the flush answer stays behind in the driver's ring.
    phone.hrm().send({{EV_REL, 0, 5}, {EV_SYN, 0, 0}, {EV_REL, 9, 5}, {EV_SYN, 0, 0}});
    auto first = readCall(1);
    ASSERT_EQ(first.size(), 1u);
    expectEvent(first[0], 6, kTypeLedIr, {4});
    // The descriptor has nothing left: reading it would block.
    ASSERT_TRUE(hrm.hasPendingEvents());
    sensors_event_t out[4];
    ASSERT_EQ(hrm.readEvents(out, 4), 1);
    expectFlushComplete(out[0], 5);
    EXPECT_FALSE(hrm.hasPendingEvents());
}

// ---- the kernel's overflow marker -------------------------------------------

// The records of a full raw sample, every value n (stored), as the kernel
// sends them: EV_REL 0 to 4, EV_ABS 0 to 7, the sync.
std::vector<Event> fullSample(int n) {
    std::vector<Event> records;
    for (uint16_t code = 0; code < 5; ++code) records.push_back({EV_REL, code, n + 1});
    for (uint16_t code = 0; code < 8; ++code) records.push_back({EV_ABS, code, n + 1});
    records.push_back({EV_SYN, SYN_REPORT, 0});
    return records;
}

std::vector<Event> joined(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> records;
    for (const std::vector<Event>& part : parts)
        records.insert(records.end(), part.begin(), part.end());
    return records;
}

// The evdev marker of an overflow: the kernel queues it with the newest
// record after throwing everything unread away.
const Event kDropped{EV_SYN, SYN_DROPPED, 0};
// The first seven records of a full sample.
std::vector<Event> halfSample(int n) {
    std::vector<Event> records = fullSample(n);
    records.resize(7);
    return records;
}

struct OverflowCase {
    const char* name;
    std::vector<Event> records;
    // What comes out, in order: a raw PPG sample's data[0], or minus the
    // handle of a flush answer.
    std::vector<int> events;
    int markers;
};

void PrintTo(const OverflowCase& c, std::ostream* os) {
    *os << c.name;
}

class Overflow : public Decode, public testing::WithParamInterface<OverflowCase> {};

// The frame in progress and everything up to the next SYN_REPORT make no
// sample: their values would be another sample's, stamped as new.
TEST_P(Overflow, DiscardsToTheNextReportButAnswersFlushes) {
    const OverflowCase& c = GetParam();
    enableAll({3});
    phone.hrm().send(c.records);
    const std::vector<sensors_event_t> events = test::readEventsUntil(hrm, c.events.size());
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        if (c.events[i] < 0)
            expectFlushComplete(events[i], -c.events[i]);
        else
            expectEvent(events[i], 3, kTypeBio, {static_cast<float>(c.events[i])});
    }
    EXPECT_FALSE(hrm.hasPendingEvents());
    EXPECT_FALSE(test::waitReadable(hrm.getFd(), 0));
    EXPECT_EQ(log.count(ANDROID_LOG_WARN, kTag,
                        "HrmSensor_common::readEvents, events dropped by the kernel"),
              c.markers);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Overflow,
    testing::Values(
        // In the middle of a 14-record sample: the newest record, the rest
        // of its frame, then a whole sample.
        OverflowCase{"MidSample",
                     joined({halfSample(100),
                             {kDropped, {EV_ABS, 7, 151}, {EV_SYN, SYN_REPORT, 0}},
                             fullSample(200)}),
                     {200},
                     1},
        OverflowCase{"FlushAnswerInTheFrameInProgress",
                     joined({{{EV_REL, 0, 5}, {EV_REL, 9, 3}, kDropped, {EV_REL, 0, 6}},
                             {{EV_SYN, SYN_REPORT, 0}},
                             fullSample(300)}),
                     {-3, 300},
                     1},
        // Right after a flush request: its answer is the newest record.
        OverflowCase{"FlushAnswerAfterTheMarker",
                     joined({{kDropped, {EV_REL, 9, 4}, {EV_SYN, SYN_REPORT, 0}}, fullSample(400)}),
                     {-4, 400},
                     1},
        // Other sync codes among the discarded records end nothing.
        OverflowCase{"OtherSyncCodesInside",
                     joined({{kDropped, {EV_REL, 0, 7}, {EV_SYN, SYN_MT_REPORT, 0}},
                             {{EV_SYN, SYN_REPORT, 0}},
                             fullSample(500)}),
                     {500},
                     1},
        OverflowCase{"TwoMarkers",
                     joined({{kDropped, {EV_ABS, 7, 9}, kDropped, {EV_ABS, 7, 10}},
                             {{EV_SYN, SYN_REPORT, 0}},
                             fullSample(600)}),
                     {600},
                     2}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return std::string(info.param.name); });

class AdiOverflow : public Decode {
protected:
    AdiOverflow() : Decode("ADPD143RI") {}
};

// The kernel passes a channel on only when it changes. A change among what
// an overflow threw away would stay lost while the light holds, and every
// later event would repeat the value from before the drop: the channels are
// read back once the discarded records end.
TEST_F(AdiOverflow, AHiddenChannelChangeIsFollowedByTheNewValue) {
    enableAll({4});
    // Ambient light of an ADI chip comes from channel 7 (stored values).
    auto ambient = [](int channel7) {
        return std::vector<Event>{
            {EV_REL, 0, 51}, {EV_REL, 1, 1}, {EV_ABS, 7, channel7 + 1}, {EV_SYN, SYN_REPORT, 0}};
    };
    const auto before = sample(ambient(100));
    ASSERT_EQ(before.size(), 1u);
    expectEvent(before[0], 4, kTypeAlc, {100});
    // Nobody reads while the light steps to 300 and holds.
    const uint64_t dropped = phone.hrm().droppedRecords();
    while (phone.hrm().droppedRecords() == dropped) phone.hrm().send(ambient(300));
    for (int i = 0; i < 3; ++i) phone.hrm().send(ambient(300));
    std::vector<sensors_event_t> after;
    sensors_event_t events[16];
    while (hrm.hasPendingEvents() || test::waitReadable(hrm.getFd(), 0)) {
        const int n = hrm.readEvents(events, 16);
        ASSERT_GE(n, 0);
        after.insert(after.end(), events, events + n);
    }
    ASSERT_FALSE(after.empty());
    for (const sensors_event_t& event : after) expectEvent(event, 4, kTypeAlc, {300});
    EXPECT_EQ(log.count(ANDROID_LOG_WARN, kTag,
                        "HrmSensor_common::readEvents, events dropped by the kernel"),
              1);
}

// A channel that cannot be read back keeps its value, said once.
TEST_F(AdiOverflow, AChannelNotReadBackKeepsItsValue) {
    enableAll({4});
    phone.hrm().send({{EV_REL, 0, 51}, {EV_ABS, 7, 101}, {EV_SYN, SYN_REPORT, 0}});
    ASSERT_EQ(readCall(16).size(), 1u);
    phone.hrm().failAxisRequests(true);
    for (int i = 0; i < 2; ++i) {
        phone.hrm().send(
            {kDropped, {EV_SYN, SYN_REPORT, 0}, {EV_REL, 0, 52}, {EV_SYN, SYN_REPORT, 0}});
        const auto events = test::readEventsUntil(hrm, 1);
        ASSERT_EQ(events.size(), 1u);
        expectEvent(events[0], 4, kTypeAlc, {100});
    }
    test::expectError("HrmSensor_common::readEvents, channels not read back after a drop").times(1);
}

struct OddRecordCase {
    const char* name;
    Event record;
    const char* log;
};

class OddRecord : public Decode, public testing::WithParamInterface<OddRecordCase> {};

TEST_P(OddRecord, IsLoggedAndConsumed) {
    // No mode is enabled, so the sync record adds no event and an empty result shows that the odd
    // record gave none either.
    auto events = sample({GetParam().record, {EV_SYN, 0, 0}});
    EXPECT_TRUE(events.empty());
    test::expectError(GetParam().log).times(1);
}

// Handles 3 to 7 are valid in a flush answer, so 2 and 8 are the nearest values outside. The
// messages are matched as text: the one for a KEY record has a single colon and a space where the
// one for a REL code has two colons.
INSTANTIATE_TEST_SUITE_P(
    Table, OddRecord,
    testing::Values(
        OddRecordCase{
            "FlushValueTooHigh", {EV_REL, 9, 8}, "HrmSensor_common::invalid value(handle:8)"},
        OddRecordCase{
            "FlushValueTooLow", {EV_REL, 9, 2}, "HrmSensor_common::invalid value(handle:2)"},
        OddRecordCase{
            "RelCodeSeven", {EV_REL, 7, 1}, "HrmSensor_common::unknown event (type=2, code=7)"},
        OddRecordCase{
            "RelCodeTen", {EV_REL, 10, 1}, "HrmSensor_common::unknown event (type=2, code=10)"},
        OddRecordCase{
            "AbsCodeEight", {EV_ABS, 8, 42}, "HrmSensor_common::invalid value(handle:42)"},
        OddRecordCase{
            "KeyRecord", {EV_KEY, 30, 1}, "HrmSensor_common: unknown event (type=1, code=30)"}),
    [](const testing::TestParamInfo<OddRecordCase>& info) { return std::string(info.param.name); });

// ---- periodic data log -----------------------------------------------------

struct PeriodicCase {
    const char* name;
    std::vector<int> handles;
    const char* line;
};

class PeriodicLog : public Decode, public testing::WithParamInterface<PeriodicCase> {};

// Counts ends of samples, not delivered events: the line must be there after sample 102 and again
// after 204, also when no mode runs or proximity doesn't change.
TEST_P(PeriodicLog, OneLineEveryHundredAndTwoSamples) {
    for (int handle : GetParam().handles) ASSERT_EQ(hrm.enable(handle, 1), 0);
    const std::string line = GetParam().line;
    for (int n = 1; n <= 204; ++n) {
        sample(sums(1000, 2000));
        const int expected = n >= 204 ? 2 : n >= 102 ? 1 : 0;
        // The capture spans the whole test, so the expected count is cumulative. Checking after
        // each sample catches a line that comes too early as well as one that is missing.
        ASSERT_EQ(log.count(ANDROID_LOG_DEBUG, kTag, line), expected) << "after sample " << n;
    }
}

// The number after "enabled" is the active mode, 0 for none. The data are those of the last event,
// so unchanged proximity keeps showing -3, and the combined mode prints just its two sums.
INSTANTIATE_TEST_SUITE_P(
    Table, PeriodicLog,
    testing::Values(
        PeriodicCase{"LedIr",
                     {6},
                     "HrmSensor_common::readEvents enabled : 4, data : 1000.000000, 0.000000, "
                     "0.000000, 0.000000, 0.000000"},
        PeriodicCase{"Combined",
                     {6, 7},
                     "HrmSensor_common::readEvents enabled : 6, data : 1000.000000, 2000.000000"},
        PeriodicCase{"NoMode",
                     {},
                     "HrmSensor_common::readEvents enabled : 0, data : 0.000000, 0.000000, "
                     "0.000000, 0.000000, 0.000000"},
        // Only the first sample delivers; the unchanged ones still count.
        PeriodicCase{"UnchangedProximity",
                     {5},
                     "HrmSensor_common::readEvents enabled : 3, data : -3.000000, "
                     "0.000000, 0.000000, 0.000000, 0.000000"}),
    [](const testing::TestParamInfo<PeriodicCase>& info) { return std::string(info.param.name); });

// ---- full kernel frames ----------------------------------------------------

TEST_F(Decode, FullKernelFrameSpansTwoReads) {
    enableAll({3});
    sim::HrmSample values;
    for (int i = 0; i < 5; ++i) values.rel[i] = 100 * (i + 1);
    // The values are given without the offset and come back unchanged, so frame() adds it itself.
    // sample() makes as many calls as the length of the frame needs, and the event appears once
    // the last record is decoded.
    auto events = sample(sim::HrmKernel::frame(values));
    ASSERT_EQ(events.size(), 1u);
    expectEvent(events[0], 3, kTypeBio, {100, 200, 300, 400, 500});
}

}  // namespace

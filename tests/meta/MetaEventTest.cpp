#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>

#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "drivers/base/MetaEvent.h"
#include "sim/Phone.h"
#include "tests/support/DriverTesting.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

const char* const kTag = "SensorsBio";

// The memset also zeroes padding and unused fields, which expectRecord needs because it compares
// whole records byte by byte.
sensors_event_t metaRecord(int what, int handle) {
    sensors_event_t record;
    memset(&record, 0, sizeof(record));
    record.version = 2;
    record.meta_data.what = what;
    record.meta_data.sensor = handle;
    return record;
}

// The two named fields are compared first so that a failure shows their values; memcmp then covers
// everything else.
void expectRecord(const sensors_event_t& actual, const sensors_event_t& expected) {
    EXPECT_EQ(actual.meta_data.what, expected.meta_data.what);
    EXPECT_EQ(actual.meta_data.sensor, expected.meta_data.sensor);
    EXPECT_EQ(memcmp(&actual, &expected, sizeof(actual)), 0)
        << "fields beyond what and sensor differ";
}

class MetaEventTest : public testing::Test {
protected:
    MetaEventTest() : phone(test::quietKernel()) { SensorBase::flush_state = 0; }
    ~MetaEventTest() override { SensorBase::flush_state = 0; }

    sim::Phone phone;
    test::LogCapture log;
    MetaEvent meta;
    sensors_event_t out[4];
};

TEST_F(MetaEventTest, FlushNotificationBecomesFlushCompleteAndClearsBit) {
    SensorBase::setFlushBit(11);
    SensorBase::setFlushBit(4);
    phone.meta().send({{EV_REL, 7, 1}, {EV_REL, 6, 12}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(meta, out, 4), 1);
    expectRecord(out[0], metaRecord(1, 11));
    EXPECT_EQ(test::flushState(), 1u << 4);
}

// The input core passes no SYN_REPORT alone: a SYN_CONFIG before it ends a
// frame without new codes too.
TEST_F(MetaEventTest, FrameEndWithoutNewCodesRepeatsTheRecord) {
    phone.meta().send({{EV_REL, 7, 1}, {EV_REL, 6, 4}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(meta, out, 4), 1);
    phone.meta().send({{EV_SYN, SYN_CONFIG, 0}, {EV_SYN, SYN_REPORT, 0}});
    ASSERT_EQ(test::readWhenReady(meta, out, 4), 2);
    expectRecord(out[0], metaRecord(1, 3));
    expectRecord(out[1], metaRecord(1, 3));
}

TEST_F(MetaEventTest, WhatIsPassedOnAsSent) {
    phone.meta().send({{EV_REL, 7, 4}, {EV_REL, 6, 2}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(meta, out, 4), 1);
    expectRecord(out[0], metaRecord(4, 1));
}

// The kernel's handle arrives plus one; whatever it sends (the input core
// passes no 0), the record's handle is never negative.
TEST_F(MetaEventTest, HandleAtOrBelowOneIsHandleZero) {
    for (int value : {1, -5, INT_MIN}) {
        phone.meta().send({{EV_REL, 6, 9}, {EV_SYN, 0, 0}});
        ASSERT_EQ(test::readWhenReady(meta, out, 4), 1);
        phone.meta().send({{EV_REL, 6, value}, {EV_SYN, 0, 0}});
        ASSERT_EQ(test::readWhenReady(meta, out, 4), 1) << value;
        EXPECT_EQ(out[0].meta_data.sensor, 0) << value;
    }
}

TEST_F(MetaEventTest, HandleBeyondMaskIsDeliveredWithoutTouchingMask) {
    SensorBase::setFlushBit(8);
    for (int handle : {32, 40, INT_MAX - 1}) {
        phone.meta().send({{EV_REL, 7, 1}, {EV_REL, 6, handle + 1}, {EV_SYN, 0, 0}});
        ASSERT_EQ(test::readWhenReady(meta, out, 4), 1);
        EXPECT_EQ(out[0].meta_data.sensor, handle);
        EXPECT_EQ(test::flushState(), 1u << 8) << handle;
    }
}

TEST_F(MetaEventTest, CountLimitLeavesRecordsForTheNextCall) {
    // Two frame ends the ring takes at once: the input core passes no
    // SYN_REPORT right after another.
    phone.meta().send({{EV_REL, 6, 3}, {EV_SYN, SYN_CONFIG, 0}, {EV_SYN, SYN_REPORT, 0}});
    ASSERT_EQ(test::readWhenReady(meta, out, 1), 1);
    expectRecord(out[0], metaRecord(0, 2));
    // The second frame end is still in the ring: pending, and delivered
    // without a read (the descriptor has nothing, and it blocks).
    ASSERT_TRUE(meta.hasPendingEvents());
    ASSERT_EQ(meta.readEvents(out, 4), 1);
    expectRecord(out[0], metaRecord(0, 2));
    EXPECT_FALSE(meta.hasPendingEvents());
    // The kernel hands out whole frames only; one longer than the ring
    // reaches it in parts.
    phone.meta().send({{EV_REL, 6, 9}, {EV_REL, 6, 9}, {EV_REL, 6, 8}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(meta, out, 4), 0);
    ASSERT_EQ(test::readWhenReady(meta, out, 4), 1);
    expectRecord(out[0], metaRecord(0, 7));
}

TEST_F(MetaEventTest, CountBelowOneIsRefused) {
    EXPECT_EQ(meta.readEvents(out, 0), 0);
    test::expectError("MetaEvent: count is small(count=0)").times(1);
}

TEST_F(MetaEventTest, FillErrorIsReturned) {
    // Without O_NONBLOCK a read of the empty descriptor would block instead of failing with
    // EAGAIN.
    ASSERT_EQ(fcntl(meta.getFd(), F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(meta.readEvents(out, 4), -EAGAIN);
    test::expectError("InputEventCircularReader::fill, failed to read event(-1)").times(1);
}

TEST_F(MetaEventTest, UnknownRecordsAreSkippedWithLog) {
    phone.meta().send({{EV_REL, 3, 1}, {EV_ABS, 1, 0}, {EV_REL, 3, 1}, {EV_SYN, 0, 0}});
    ASSERT_EQ(test::readWhenReady(meta, out, 4), 0);
    test::expectErrorMatching("MetaEvent: unknown (code|event) .*").times(3);
    EXPECT_EQ(log.messages(kTag),
              std::vector<std::string>({"E/MetaEvent: unknown code (code=3)",
                                        "E/MetaEvent: unknown event (type=3, code=1)",
                                        "E/MetaEvent: unknown code (code=3)"}));
}

TEST_F(MetaEventTest, NeedsNoEnableOrRate) {
    EXPECT_EQ(meta.enable(5, 1), 0);
    EXPECT_EQ(meta.setDelay(5, 20000000), 0);
    EXPECT_FALSE(meta.hasPendingEvents());
    EXPECT_GE(meta.getFd(), 0);
}

// ---- the kernel's overflow marker -------------------------------------------

const sim::Event kDropped{EV_SYN, SYN_DROPPED, 0};

struct OverflowCase {
    const char* name;
    std::vector<sim::Event> records;
    std::vector<int> handles;  // answered, in order
};

void PrintTo(const OverflowCase& c, std::ostream* os) {
    *os << c.name;
}

class Overflow : public MetaEventTest, public testing::WithParamInterface<OverflowCase> {};

// Among what an overflow discards, a notification is answered when its
// handle record survived, and only then. Every case ends with a whole one.
TEST_P(Overflow, AnswersTheNotificationsWhoseHandleSurvived) {
    const OverflowCase& c = GetParam();
    SensorBase::flush_state = 0xffff;
    std::vector<sim::Event> records = c.records;
    records.insert(records.end(), {{EV_REL, 7, 1}, {EV_REL, 6, 10}, {EV_SYN, SYN_REPORT, 0}});
    phone.meta().send(records);
    std::vector<int> handles;
    uint32_t answered = 0;
    while (handles.size() < c.handles.size() + 1) {
        const int n =
            meta.hasPendingEvents() ? meta.readEvents(out, 4) : test::readWhenReady(meta, out, 4);
        if (n < 0) break;
        for (int i = 0; i < n; ++i) {
            handles.push_back(out[i].meta_data.sensor);
            answered |= 1u << out[i].meta_data.sensor;
        }
    }
    std::vector<int> expected = c.handles;
    expected.push_back(9);
    EXPECT_EQ(handles, expected);
    EXPECT_FALSE(meta.hasPendingEvents());
    EXPECT_EQ(test::flushState(), 0xffff & ~answered);
    EXPECT_EQ(
        log.count(ANDROID_LOG_WARN, kTag, "MetaEvent::readEvents, events dropped by the kernel"),
        1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Overflow,
    testing::Values(
        OverflowCase{"HandleBeforeTheMarker",
                     {{EV_REL, 7, 1}, {EV_REL, 6, 5}, kDropped, {EV_SYN, SYN_REPORT, 0}},
                     {4}},
        OverflowCase{
            "HandleAfterTheMarker", {kDropped, {EV_REL, 6, 3}, {EV_SYN, SYN_REPORT, 0}}, {2}},
        OverflowCase{"NoHandleSurvived",
                     {{EV_REL, 7, 1}, kDropped, {EV_REL, 7, 1}, {EV_SYN, SYN_REPORT, 0}},
                     {}},
        OverflowCase{
            "OtherSyncCodesInside",
            {kDropped, {EV_REL, 6, 3}, {EV_SYN, SYN_MT_REPORT, 0}, {EV_SYN, SYN_REPORT, 0}},
            {2}}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return std::string(info.param.name); });

TEST(MetaEventFlush, KernelAnswerToDefaultFlushCompletesIt) {
    sim::Phone phone;
    SensorBase::flush_state = 0;
    MetaEvent meta;
    ASSERT_EQ(meta.flush(5), 0);
    EXPECT_EQ(test::flushState(), 1u << 5);
    pollfd pfd{meta.getFd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    sensors_event_t out[4];
    ASSERT_EQ(meta.readEvents(out, 4), 1);
    expectRecord(out[0], metaRecord(1, 5));
    EXPECT_EQ(test::flushState(), 0u);
}

TEST(MetaEventMissing, DeviceAbsentGivesNoDescriptor) {
    sim::PhoneConfig config;
    config.meta = false;
    sim::Phone phone(config);
    MetaEvent meta;
    EXPECT_EQ(meta.getFd(), -1);
}

}  // namespace

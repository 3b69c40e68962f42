#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "drivers/base/InputEventCircularReader.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr int kRecord = sizeof(input_event);

// A ring fed through a pipe; every record sent carries the next number in
// its value, so the order of what comes out can be checked.
class RingTest : public testing::Test {
protected:
    RingTest() { EXPECT_EQ(pipe(fds), 0); }
    ~RingTest() override {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }

    void send(int records) {
        std::vector<input_event> batch(records);
        for (input_event& record : batch) {
            record = input_event{};
            record.type = EV_REL;
            record.value = next_sent++;
        }
        ASSERT_EQ(write(fds[1], batch.data(), batch.size() * kRecord),
                  static_cast<ssize_t>(batch.size() * kRecord));
    }

    // Takes n records and checks they are the next ones in sending order.
    void consume(InputEventCircularReader& ring, int n) {
        for (int i = 0; i < n; ++i) {
            const input_event* event = nullptr;
            ASSERT_EQ(ring.readEvent(&event), 1);
            EXPECT_EQ(event->value, next_consumed++);
            ring.next();
        }
    }

    int unreadBytes() const {
        int bytes = -1;
        ioctl(fds[0], FIONREAD, &bytes);
        return bytes;
    }

    int fds[2] = {-1, -1};
    int next_sent = 0;
    int next_consumed = 0;
};

TEST_F(RingTest, FirstReadAsksForTheWholeCapacity) {
    InputEventCircularReader ring(7);
    send(10);
    EXPECT_EQ(ring.fill(fds[0]), 7);
    EXPECT_EQ(unreadBytes(), 3 * kRecord);
}

TEST_F(RingTest, YieldsRecordsInOrderThenReportsEmpty) {
    InputEventCircularReader ring(7);
    send(3);
    EXPECT_EQ(ring.fill(fds[0]), 3);
    consume(ring, 3);
    const input_event* event = nullptr;
    EXPECT_EQ(ring.readEvent(&event), 0);
}

TEST_F(RingTest, EmptyRingStillStoresCurrent) {
    InputEventCircularReader ring(3);
    const input_event* event = nullptr;
    EXPECT_EQ(ring.readEvent(&event), 0);
    EXPECT_NE(event, nullptr);
}

TEST_F(RingTest, FullRingDoesNotRead) {
    InputEventCircularReader ring(7);
    send(9);
    EXPECT_EQ(ring.fill(fds[0]), 7);
    EXPECT_EQ(ring.fill(fds[0]), 0);
    EXPECT_EQ(unreadBytes(), 2 * kRecord);
    consume(ring, 1);
    EXPECT_EQ(ring.fill(fds[0]), 1);
}

// One step: records sent to the pipe, the fill's expected result, and how many
// records are then consumed.
struct Step {
    int sent;
    int filled;
    int consumed;
};

struct RingScenario {
    const char* name;
    size_t capacity;
    std::vector<Step> steps;
};

class RingWrap : public RingTest, public testing::WithParamInterface<RingScenario> {};

TEST_P(RingWrap, KeepsReadingOrderAcrossTheEnd) {
    InputEventCircularReader ring(GetParam().capacity);
    for (const Step& step : GetParam().steps) {
        send(step.sent);
        EXPECT_EQ(ring.fill(fds[0]), step.filled);
        consume(ring, step.consumed);
    }
    const input_event* event;
    EXPECT_EQ(ring.readEvent(&event), 0);
}

// The same steps, each taking its records in one consume that its take
// stops; a step that takes none leaves the ring alone.
TEST_P(RingWrap, ConsumeKeepsReadingOrderAcrossTheEnd) {
    InputEventCircularReader ring(GetParam().capacity);
    for (const Step& step : GetParam().steps) {
        send(step.sent);
        EXPECT_EQ(ring.fill(fds[0]), step.filled);
        int taken = 0;
        if (step.consumed > 0) {
            ring.consume([&](const input_event& record) {
                EXPECT_EQ(record.value, next_consumed++);
                return ++taken < step.consumed;
            });
        }
        EXPECT_EQ(taken, step.consumed);
    }
    int left = 0;
    ring.consume([&](const input_event&) {
        ++left;
        return true;
    });
    EXPECT_EQ(left, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RingWrap,
    testing::Values(
        // 3 read and consumed, then 3 more: the last 2 run past the end and
        // are copied to the front.
        RingScenario{"ReadPastEndIsCopiedToFront", 4, {{3, 3, 3}, {3, 3, 3}}},
        // A read ending exactly at the end copies nothing and wraps in place;
        // the next one starts at the front.
        RingScenario{"ReadEndingAtEnd", 4, {{2, 2, 2}, {2, 2, 2}, {3, 3, 3}}},
        // Records left unconsumed wrap with the ones read after them.
        RingScenario{"UnconsumedRecordsWrap", 4, {{3, 3, 1}, {3, 2, 4}, {4, 4, 4}}},
        RingScenario{"ManyRounds", 3, {{2, 2, 2}, {3, 3, 2}, {2, 2, 3}, {3, 3, 3}, {1, 1, 1}}}),
    [](const testing::TestParamInfo<RingScenario>& info) { return info.param.name; });

TEST_F(RingTest, PartialRecordIsRejectedAndRingUnchanged) {
    InputEventCircularReader ring(7);
    char bytes[30] = {};
    ASSERT_EQ(write(fds[1], bytes, sizeof(bytes)), 30);
    EXPECT_EQ(ring.fill(fds[0]), -EINVAL);
    // 24 bytes a record on 64-bit targets, 16 on 32-bit ones.
    test::expectError("InputEventCircularReader::fill, received partial events(read : 30, size : " +
                      std::to_string(sizeof(input_event)) + ")")
        .times(1);
    const input_event* event;
    EXPECT_EQ(ring.readEvent(&event), 0);
    send(2);
    EXPECT_EQ(ring.fill(fds[0]), 2);
    consume(ring, 2);
}

TEST_F(RingTest, ReadFailureReturnsMinusErrno) {
    InputEventCircularReader ring(3);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(ring.fill(fds[0]), -EAGAIN);
    test::expectError("InputEventCircularReader::fill, failed to read event(-1)").times(1);
    const input_event* event;
    EXPECT_EQ(ring.readEvent(&event), 0);
}

TEST_F(RingTest, EndOfFileAddsNothing) {
    test::LogCapture log;
    InputEventCircularReader ring(3);
    close(fds[1]);
    fds[1] = -1;
    EXPECT_EQ(ring.fill(fds[0]), 0);
    const input_event* event;
    EXPECT_EQ(ring.readEvent(&event), 0);
    EXPECT_TRUE(log.messages("SensorsBio").empty());
}

}  // namespace

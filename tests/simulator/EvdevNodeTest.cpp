// The simulated phone's input nodes as their readers see them: the input
// core's filters, evdev's buffer size, a buffer per open, readiness on
// whole frames, whole-record and blocking reads and the overflow marker,
// read through real descriptors.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/base/sensor_constants.h"
#include "sim/Phone.h"
#include "tests/support/BlockedReads.h"

namespace {

// Everything readable now on a non-blocking descriptor.
std::vector<input_event> readAllOf(int fd) {
    std::vector<input_event> records;
    for (;;) {
        input_event chunk[16];
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0) break;
        records.insert(records.end(), chunk, chunk + n / sizeof(input_event));
    }
    return records;
}

// Type, code and value.
using Record = std::tuple<int, int, int>;

// Of input_event records or the phone's events.
template <typename Item>
std::vector<Record> recordsOf(const std::vector<Item>& items) {
    std::vector<Record> records;
    for (const Item& item : items) records.emplace_back(item.type, item.code, item.value);
    return records;
}

// An absolute axis' value as EVIOCGABS answers it; the error as -errno.
int32_t axisValue(int fd, int code) {
    input_absinfo info{};
    if (ioctl(fd, EVIOCGABS(code), &info) != 0) return -errno;
    return info.value;
}

int openNode(const sim::InputDevice& node, int flags) {
    return open(node.devPath().c_str(), O_RDONLY | flags);
}

class EvdevNode : public testing::Test {
protected:
    EvdevNode() : fd(open(phone.grip().devPath().c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~EvdevNode() override {
        if (fd >= 0) close(fd);
    }

    bool readable(int timeout_ms) {
        pollfd pfd{fd, POLLIN, 0};
        return poll(&pfd, 1, timeout_ms) == 1 && (pfd.revents & POLLIN);
    }

    // Everything readable now, in reads of up to 16 records.
    std::vector<input_event> readAll() { return readAllOf(fd); }

    // Frames of a value and its sync, filling the grip's buffer to one
    // record short of full.
    void fillToTheLastSlot() {
        const size_t frames = (phone.grip().bufferSize() - 2) / 2;
        for (size_t i = 0; i < frames; ++i) phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
        phone.grip().send({{EV_REL, 9, 3}});
        ASSERT_EQ(phone.grip().unreadRecords(), phone.grip().bufferSize() - 1);
    }

    sim::Phone phone;
    int fd;
};

TEST(EvdevBuffer, IsSizedFromTheDevicesAxesAsTheKernelSizesIt) {
    const struct {
        sim::Axes axes;
        size_t records;
    } cases[] = {
        {{5, 8}, 256},    // 21 x 8 = 168
        {{2, 1}, 128},    // 11 x 8 = 88
        {{0, 0}, 64},     // 8 x 8, the smallest
        {{2, 0}, 128},    // 10 x 8 = 80
        {{0, 56}, 512},   // 64 x 8, a power of two already
        {{20, 37}, 1024}  // 65 x 8 = 520
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::InputDevice::bufferRecords(c.axes), c.records)
            << c.axes.relative << " REL, " << c.axes.absolute << " ABS";
    sim::Phone phone;
    EXPECT_EQ(phone.hrm().bufferSize(), 256u);
    EXPECT_EQ(phone.grip().bufferSize(), 128u);
    EXPECT_EQ(phone.meta().bufferSize(), 128u);
}

TEST_F(EvdevNode, IsReadableOnlyWithAWholeFrameAndReadsUpToItsEnd) {
    ASSERT_GE(fd, 0);
    phone.grip().send({{EV_REL, 9, 2}});
    EXPECT_FALSE(readable(50));
    input_event record;
    EXPECT_EQ(read(fd, &record, sizeof(record)), -1);
    EXPECT_EQ(errno, EAGAIN);

    phone.grip().send({{EV_SYN, 0, 0}, {EV_REL, 15, 1}});
    ASSERT_TRUE(readable(5000));
    const std::vector<input_event> frame = readAll();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].code, 9);
    EXPECT_EQ(frame[1].type, EV_SYN);
    // Stamped with the kernel's time of queuing.
    EXPECT_GT(frame[0].time.tv_sec, 0);
    // The flush answer waits for its sync.
    EXPECT_FALSE(readable(0));
    phone.grip().send({{EV_SYN, 0, 0}});
    ASSERT_TRUE(readable(5000));
    EXPECT_EQ(readAll().size(), 2u);
    EXPECT_FALSE(readable(0));
}

TEST_F(EvdevNode, ReadsWholeRecordsOnly) {
    ASSERT_GE(fd, 0);
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}, {EV_REL, 9, 3}, {EV_SYN, 0, 0}});
    ASSERT_TRUE(readable(5000));
    const struct {
        size_t asked;
        ssize_t result;
        int error;
    } cases[] = {
        {1, -1, EINVAL},
        {sizeof(input_event) - 1, -1, EINVAL},
        {2 * sizeof(input_event) - 1, sizeof(input_event), 0},
        {3 * sizeof(input_event) - 1, 2 * sizeof(input_event), 0},
        // The rest, short of the buffer.
        {4 * sizeof(input_event), sizeof(input_event), 0},
        {sizeof(input_event), -1, EAGAIN},
    };
    char buffer[4 * sizeof(input_event)];
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(read(fd, buffer, c.asked), c.result) << c.asked;
        if (c.result < 0) {
            EXPECT_EQ(errno, c.error) << c.asked;
        }
    }
}

TEST_F(EvdevNode, OverflowDropsEverythingUnreadForTheMarkerAndTheNewestRecord) {
    ASSERT_GE(fd, 0);
    fillToTheLastSlot();
    EXPECT_EQ(phone.grip().droppedRecords(), 0u);
    // The record that finds the buffer full.
    phone.grip().send({{EV_REL, 15, 1}});
    EXPECT_EQ(phone.grip().unreadRecords(), 2u);
    EXPECT_EQ(phone.grip().droppedRecords(), phone.grip().bufferSize() - 1);
    // Every frame written whole, and the one whose value went.
    EXPECT_EQ(phone.grip().droppedFrames(), phone.grip().bufferSize() / 2);
    // The marker ends no frame: nothing is readable before the next sync.
    EXPECT_FALSE(readable(50));

    phone.grip().send({{EV_SYN, 0, 0}, {EV_REL, 9, 4}, {EV_SYN, 0, 0}});
    ASSERT_TRUE(readable(5000));
    const std::vector<input_event> records = readAll();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].type, EV_SYN);
    EXPECT_EQ(records[0].code, SYN_DROPPED);
    EXPECT_EQ(records[0].value, 0);
    EXPECT_EQ(records[1].code, 15);
    EXPECT_EQ(records[0].time.tv_sec, records[1].time.tv_sec);
    EXPECT_EQ(records[0].time.tv_usec, records[1].time.tv_usec);
    EXPECT_EQ(records[2].type, EV_SYN);
    EXPECT_EQ(records[2].code, SYN_REPORT);
    EXPECT_EQ(records[3].value, 4);
    // The records of one send carry one time.
    EXPECT_EQ(records[2].time.tv_sec, records[3].time.tv_sec);
    EXPECT_EQ(records[2].time.tv_usec, records[3].time.tv_usec);
    EXPECT_EQ(phone.grip().droppedRecords(), phone.grip().bufferSize() - 1);
}

TEST_F(EvdevNode, EachOverflowCountsTheFramesItBroke) {
    ASSERT_GE(fd, 0);
    const size_t slots = phone.grip().bufferSize();
    // A sync as the record that overflows: the marker and that sync are a
    // frame the reader gets at once.
    fillToTheLastSlot();
    phone.grip().send({{EV_SYN, 0, 0}});
    ASSERT_TRUE(readable(5000));
    EXPECT_EQ(phone.grip().droppedFrames(), slots / 2);
    const std::vector<input_event> first = readAll();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].code, SYN_DROPPED);
    EXPECT_EQ(first[1].code, SYN_REPORT);

    // Once more, with a frame that outlives two overflows: it is one
    // dropped frame, and the kernel's markers are no dropped records.
    fillToTheLastSlot();
    phone.grip().send({{EV_REL, 15, 1}});
    for (size_t i = 0; i < slots - 2; ++i) phone.grip().send({{EV_REL, 15, 1}});
    // Three buffers' worth, less the first marker.
    EXPECT_EQ(phone.grip().droppedRecords(), 3 * (slots - 1) - 1);
    EXPECT_EQ(phone.grip().droppedFrames(), 2 * (slots / 2));
    EXPECT_FALSE(readable(0));
}

// What the input core passes on, on the heart-rate node: its absolute
// axes 0 to 7 start at 0, and a frame after each case shows what went.
TEST(InputCoreFilters, DropUnchangedAbsoluteZeroRelativeAndEmptySyncs) {
    using E = sim::Event;
    const E sync{EV_SYN, SYN_REPORT, 0};
    const struct {
        const char* name;
        std::vector<E> sent;
        std::vector<E> passed;
        int32_t axis_0;  // EVIOCGABS(0) afterwards
    } cases[] = {
        {"absolute value equal to the start", {{EV_ABS, 0, 0}, sync}, {}, 0},
        {"changed absolute value", {{EV_ABS, 0, 5}, sync}, {{EV_ABS, 0, 5}, sync}, 5},
        {"unchanged after a change",
         {{EV_ABS, 0, 5}, sync, {EV_ABS, 0, 5}, sync},
         {{EV_ABS, 0, 5}, sync},
         5},
        {"back to an earlier value",
         {{EV_ABS, 0, 5}, sync, {EV_ABS, 0, 0}, sync},
         {{EV_ABS, 0, 5}, sync, {EV_ABS, 0, 0}, sync},
         0},
        {"one unchanged axis among changed ones",
         {{EV_ABS, 0, 4}, {EV_ABS, 1, 0}, {EV_ABS, 2, 6}, sync},
         {{EV_ABS, 0, 4}, {EV_ABS, 2, 6}, sync},
         4},
        {"relative value of 0", {{EV_REL, 0, 0}, sync}, {}, 0},
        {"repeated relative value",
         {{EV_REL, 0, 3}, sync, {EV_REL, 0, 3}, sync},
         {{EV_REL, 0, 3}, sync, {EV_REL, 0, 3}, sync},
         0},
        {"sync alone", {sync}, {}, 0},
        {"second sync in a row", {{EV_REL, 0, 3}, sync, sync}, {{EV_REL, 0, 3}, sync}, 0},
        {"sync after dropped records only",
         {{EV_REL, 0, 3}, sync, {EV_REL, 1, 0}, {EV_ABS, 0, 0}, sync},
         {{EV_REL, 0, 3}, sync},
         0},
    };
    for (const auto& c : cases) {
        sim::Phone phone;
        const int fd = openNode(phone.hrm(), O_NONBLOCK);
        ASSERT_GE(fd, 0);
        phone.hrm().send(c.sent);
        phone.hrm().send({{EV_REL, 4, 1}, sync});
        std::vector<Record> expected = recordsOf(c.passed);
        expected.insert(expected.end(), {{EV_REL, 4, 1}, {EV_SYN, SYN_REPORT, 0}});
        EXPECT_EQ(recordsOf(readAllOf(fd)), expected) << c.name;
        EXPECT_EQ(axisValue(fd, 0), c.axis_0) << c.name;
        close(fd);
    }
}

// EVIOCGABS answers the declared axes, with the value the filter keeps
// and the driver's own direct sets.
TEST(InputCoreFilters, AxisReadsAnswerTheDeclaredAxesCurrentValues) {
    sim::Phone phone;
    const int hrm = openNode(phone.hrm(), O_NONBLOCK);
    const int grip = openNode(phone.grip(), O_NONBLOCK);
    ASSERT_GE(hrm, 0);
    ASSERT_GE(grip, 0);
    for (int code = 0; code < HRM_ABS_CHANNELS; ++code) EXPECT_EQ(axisValue(hrm, code), 0) << code;
    EXPECT_EQ(axisValue(hrm, HRM_ABS_CHANNELS), -EINVAL);
    EXPECT_EQ(axisValue(grip, GRIP_STATE_AXIS), 0);
    EXPECT_EQ(axisValue(grip, 0), -EINVAL);

    phone.hrm().send({{EV_ABS, 7, 300}, {EV_SYN, 0, 0}});
    EXPECT_EQ(axisValue(hrm, 7), 300);
    // A direct set sends nothing, and the filter compares with it.
    phone.grip().setAbs(GRIP_STATE_AXIS, 1);
    EXPECT_EQ(axisValue(grip, GRIP_STATE_AXIS), 1);
    phone.grip().send({{EV_ABS, GRIP_STATE_AXIS, 1}, {EV_SYN, 0, 0}});
    phone.grip().send({{EV_REL, GRIP_FLUSH_CODE, 1}, {EV_SYN, 0, 0}});
    EXPECT_EQ(recordsOf(readAllOf(grip)),
              (std::vector<Record>{{EV_REL, GRIP_FLUSH_CODE, 1}, {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_THROW(phone.grip().setAbs(0, 1), std::invalid_argument);
    close(hrm);
    close(grip);
}

// Every open of a node has its own buffer, empty at open, filled and
// overflowing on its own.
TEST(EvdevOpens, EachOpenHasItsOwnBufferEmptyAtOpen) {
    sim::Phone phone;
    sim::InputDevice& grip = phone.grip();
    const int first = openNode(grip, O_NONBLOCK);
    ASSERT_GE(first, 0);
    grip.send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    // Opened after a frame that the first open holds, and sent one at once:
    // the open gets that one only, each time.
    int second = -1;
    for (int i = 0; i < 20; ++i) {
        if (second >= 0) close(second);
        second = openNode(grip, O_NONBLOCK);
        ASSERT_GE(second, 0);
        grip.send({{EV_REL, 9, 1}, {EV_SYN, 0, 0}});
        EXPECT_EQ(recordsOf(readAllOf(second)),
                  (std::vector<Record>{{EV_REL, 9, 1}, {EV_SYN, SYN_REPORT, 0}}))
            << "open " << i;
    }
    EXPECT_EQ(readAllOf(first).size(), 2u * 21);

    // The last open, left unread, overflows; the first, read as it goes,
    // does not.
    const size_t frames = grip.bufferSize() / 2;
    size_t first_got = 0;
    for (size_t i = 0; i < frames; ++i) {
        grip.send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
        first_got += readAllOf(first).size();
    }
    EXPECT_EQ(first_got, 2 * frames);
    EXPECT_EQ(grip.droppedRecords(), grip.bufferSize() - 1);
    input_event record;
    ASSERT_EQ(read(second, &record, sizeof(record)), static_cast<ssize_t>(sizeof(record)));
    EXPECT_EQ(record.code, SYN_DROPPED);

    // Its close takes its frame away at once: the node no longer polls
    // readable.
    close(second);
    pollfd pfd{first, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 0);
    close(first);
}

// A reader on a descriptor without O_NONBLOCK, on a node that holds no
// whole frame for it; the observer tells when it starts to wait.
class BlockingRead : public testing::Test {
protected:
    BlockingRead() : fd(openNode(phone.grip(), 0)) {
        sim::InputDevice::interruptBlockedReadsAfter(std::chrono::milliseconds(0));
        sim::InputDevice::setBlockingReadObserver([this](const sim::InputDevice& node, int at) {
            ++waits;
            if (waits == 1) waiting.set_value(node.name() + " " + std::to_string(at == fd));
        });
    }
    ~BlockingRead() override {
        // A reader a failed test left waiting is released by a frame.
        if (reader.joinable()) {
            phone.grip().send({{EV_REL, 9, 5}, {EV_SYN, 0, 0}});
            reader.join();
        }
        test::failBlockedReads();
        if (fd >= 0) close(fd);
    }

    // Starts the read and returns once it waits.
    void startReading() {
        reader = std::thread([this] {
            const ssize_t n = read(fd, records, sizeof(records));
            result = n < 0 ? -errno : n / static_cast<ssize_t>(sizeof(input_event));
        });
        std::future<std::string> started = waiting.get_future();
        ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the read never waited";
        EXPECT_EQ(started.get(), "grip_sensor 1");
    }

    // What the read returned: records read, or -errno.
    ssize_t finish() {
        reader.join();
        return result;
    }

    sim::Phone phone;
    int fd;
    std::promise<std::string> waiting;
    std::atomic<int> waits{0};
    std::thread reader;
    input_event records[8];
    ssize_t result = 0;
};

TEST_F(BlockingRead, WaitsForAWholeFrame) {
    ASSERT_GE(fd, 0);
    startReading();
    // A frame that the filters drop, and a record without its sync,
    // release nothing.
    phone.grip().send({{EV_REL, 9, 0}, {EV_SYN, 0, 0}});
    phone.grip().send({{EV_REL, 9, 3}});
    phone.grip().send({{EV_SYN, 0, 0}});
    ASSERT_EQ(finish(), 2);
    EXPECT_EQ(records[0].value, 3);
    EXPECT_EQ(records[1].code, SYN_REPORT);
    EXPECT_EQ(waits.load(), 1);
}

TEST_F(BlockingRead, AHangUpWakesTheReaderWithENODEV) {
    ASSERT_GE(fd, 0);
    startReading();
    phone.grip().vanish();
    EXPECT_EQ(finish(), -ENODEV);
}

TEST_F(BlockingRead, TheWatchdogInterruptsItWithEINTR) {
    ASSERT_GE(fd, 0);
    sim::InputDevice::interruptBlockedReadsAfter(std::chrono::milliseconds(1));
    startReading();
    EXPECT_EQ(finish(), -EINTR);
}

TEST_F(BlockingRead, ANonBlockingDescriptorFailsWithEAGAINInstead) {
    const int nonblocking = openNode(phone.grip(), O_NONBLOCK);
    ASSERT_GE(nonblocking, 0);
    input_event record;
    EXPECT_EQ(read(nonblocking, &record, sizeof(record)), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(waits.load(), 0);
    close(nonblocking);
}

}  // namespace

// The simulated phone's input nodes as their one reader sees them: evdev's
// buffer size, readiness on whole frames, whole-record reads and the
// overflow marker, read through real descriptors.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "sim/Phone.h"

namespace {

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
    std::vector<input_event> readAll() {
        std::vector<input_event> records;
        for (;;) {
            input_event chunk[16];
            const ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n <= 0) break;
            EXPECT_EQ(n % static_cast<ssize_t>(sizeof(input_event)), 0);
            records.insert(records.end(), chunk, chunk + n / sizeof(input_event));
        }
        return records;
    }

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

}  // namespace

// A read that comes back with part of a record loses the records it took;
// the frame they belonged to must end in no sample rather than in the values
// of the frame before. The drivers read a pipe handed to them, so the cut
// lands exactly where the test puts it.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>
#include <linux/input.h>

#include "drivers/grip/GripSensor.h"
#include "drivers/hrm/HrmSensor_common.h"
#include "sim/Phone.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/KnownErrors.h"

namespace {

class HrmOnPipe : public HrmSensor_common {
public:
    explicit HrmOnPipe(int fd) : HrmSensor_common(InputDescriptor{fd}) { active_mode = MODE_HRM; }
};

class GripOnPipe : public GripSensor {
public:
    explicit GripOnPipe(int fd) : GripSensor(InputDescriptor{fd}) { enabled.store(1); }
    // Without a control directory there is no enable file to switch off.
    ~GripOnPipe() override { enabled.store(0); }
};

class LostFrame : public testing::Test {
protected:
    LostFrame() {
        test::expectNoFlickerLibrary().anyTimes();
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    }
    ~LostFrame() override { close(fds[1]); }

    void send(const std::vector<input_event>& records, size_t extra_bytes = 0) {
        std::vector<unsigned char> bytes(records.size() * sizeof(input_event) + extra_bytes);
        memcpy(bytes.data(), records.data(), records.size() * sizeof(input_event));
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    static input_event record(uint16_t type, uint16_t code, int32_t value) {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        return event;
    }

    // A cut read of frame 6, then its sync record alone, then frame 8.
    template <typename Driver>
    std::vector<float> run(Driver& driver, uint16_t code) {
        std::vector<float> values;
        sensors_event_t out[4];
        auto readAll = [&] {
            const int n = driver.readEvents(out, 4);
            for (int i = 0; i < n; ++i) values.push_back(out[i].data[0]);
            return n;
        };
        send({record(EV_REL, code, 6), record(EV_SYN, 0, 0)});
        readAll();
        send({record(EV_REL, code, 7)}, 1);  // one byte too many
        readAll();
        send({record(EV_SYN, 0, 0)});
        EXPECT_EQ(readAll(), 0) << "the cut frame's sync record gave a sample";
        send({record(EV_REL, code, 9), record(EV_SYN, 0, 0)});
        readAll();
        return values;
    }

    sim::Phone phone;
    int fds[2] = {-1, -1};
};

TEST_F(LostFrame, HeartRateEndsItInNoSample) {
    test::expectError("InputEventCircularReader::fill, received partial events(read : " +
                      std::to_string(sizeof(input_event) + 1) +
                      ", size : " + std::to_string(sizeof(input_event)) + ")");
    test::expectErrorMatching(
        R"(HrmSensor_common::readEvents, received partial events or failed to read events \(\d+, -22\))");
    test::expectErrorMatching(R"(HrmSensor_common::readEvents, received no events.*)").anyTimes();
    HrmOnPipe hrm(fds[0]);
    EXPECT_EQ(run(hrm, 0), std::vector<float>({5.0f, 8.0f}));
}

TEST_F(LostFrame, GripEndsItInNoSample) {
    test::expectError("InputEventCircularReader::fill, received partial events(read : " +
                      std::to_string(sizeof(input_event) + 1) +
                      ", size : " + std::to_string(sizeof(input_event)) + ")");
    test::expectError("GripSensor: wrong fill(-22)");
    GripOnPipe grip(fds[0]);
    EXPECT_EQ(run(grip, 9), std::vector<float>({25.0f, 40.0f}));
}

}  // namespace

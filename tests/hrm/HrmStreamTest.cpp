// The heart-rate driver against the streaming PPG kernel: control calls on
// one thread while another reads, as the sensor service does.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/HrmKernel.h"
#include "tests/hrm/HrmProbe.h"
#include "tests/support/KnownErrors.h"

namespace {

using sim::Phone;

// Reads on its own thread, as the poll loop does, and counts events by handle.
class PollThread {
public:
    explicit PollThread(HrmSensor_common& driver) : driver(driver), thread([this] { run(); }) {}
    ~PollThread() {
        stopping = true;
        thread.join();
    }

    int count(int handle) {
        std::lock_guard<std::mutex> lock(mutex);
        return handle >= 0 && handle < 16 ? counts[handle] : 0;
    }
    // Polls with a generous limit until `handle` has `wanted` more events.
    bool waitFor(int handle, int wanted) {
        const int target = count(handle) + wanted;
        for (int i = 0; i < 1000; ++i) {
            if (count(handle) >= target) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void run() {
        sensors_event_t events[8];
        while (!stopping) {
            if (!driver.hasPendingEvents()) {
                pollfd pfd{driver.getFd(), POLLIN, 0};
                if (poll(&pfd, 1, 50) != 1) continue;
            }
            const int n = driver.readEvents(events, 8);
            std::lock_guard<std::mutex> lock(mutex);
            for (int i = 0; i < n; ++i)
                if (events[i].sensor >= 0 && events[i].sensor < 16) ++counts[events[i].sensor];
        }
    }

    HrmSensor_common& driver;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    int counts[16] = {};
    std::thread thread;
};

class Streaming : public testing::Test {
protected:
    Streaming() : kernel(phone, sim::defaultHrmSamples(10000)) {
        kernel.start();
        test::expectNoFlickerLibrary().times(1);  // of the one driver each test builds
    }

    sim::Phone phone;  // chip MAX86907: proximity threshold 10000
    sim::HrmKernel kernel;
};

TEST_F(Streaming, FollowsTheModesTheDriverWrites) {
    HrmSensor_common hrm;
    PollThread reader(hrm);
    ASSERT_EQ(hrm.setDelay(3, 5000000), 0);
    ASSERT_EQ(hrm.enable(3, 1), 0);
    EXPECT_TRUE(reader.waitFor(3, 20));
    phone.settle();
    EXPECT_EQ(kernel.periodNs(), 5000000);

    ASSERT_EQ(hrm.enable(6, 1), 0);
    EXPECT_TRUE(reader.waitFor(6, 20));
    ASSERT_EQ(hrm.enable(7, 1), 0);
    EXPECT_TRUE(reader.waitFor(7, 20));
    phone.settle();
    EXPECT_EQ(kernel.mode(), 6);

    for (int handle : {7, 6, 3}) ASSERT_EQ(hrm.enable(handle, 0), 0);
    phone.settle();
    EXPECT_EQ(kernel.mode(), 0);
}

TEST_F(Streaming, ProximityArrivesOnEachCrossing) {
    HrmSensor_common hrm;
    PollThread reader(hrm);
    ASSERT_EQ(hrm.setDelay(5, 2000000), 0);
    ASSERT_EQ(hrm.enable(5, 1), 0);
    // The default source crosses the threshold every fifth sample.
    EXPECT_TRUE(reader.waitFor(5, 4));
    EXPECT_GE(kernel.samplesSent(), 16u);
    ASSERT_EQ(hrm.enable(5, 0), 0);
}

TEST_F(Streaming, ControlCallsRaceTheDecoderSafely) {
    HrmSensor_common hrm;
    PollThread reader(hrm);
    ASSERT_EQ(hrm.setDelay(4, 1000000), 0);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(hrm.enable(4, 1), 0);
        ASSERT_EQ(hrm.enable(5, 1), 0);
        ASSERT_EQ(hrm.enable(5, 0), 0);
        ASSERT_EQ(hrm.enable(4, 0), 0);
    }
    ASSERT_EQ(hrm.enable(4, 1), 0);
    EXPECT_TRUE(reader.waitFor(4, 5));
    ASSERT_EQ(hrm.enable(4, 0), 0);
}

}  // namespace

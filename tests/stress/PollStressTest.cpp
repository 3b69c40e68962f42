// Control threads switch sensors on and off, flush them and change their
// periods while the polling thread collects. The phone's kernel produces a
// sensor's samples only while the module has it switched on, as the real one
// does, and numbers them, so that every event can be traced to its sample.
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Phone.h"
#include "tests/support/EventCollector.h"
#include "tests/support/HalModule.h"
#include "tests/support/KnownErrors.h"

namespace {

using Events = std::vector<sensors_event_t>;

constexpr int kRawPpgHandle = 3;
constexpr int kGripHandle = 11;
constexpr int kHandles[] = {kRawPpgHandle, kGripHandle};
constexpr auto kRunTime = std::chrono::seconds(3);
// What a sensor's event carries before any sample: the heart-rate driver's
// zeroed values, the grip driver's first value and the grip's initial state.
constexpr float kNoSampleValues[] = {0.0f, -1.0f};
constexpr int32_t kGripInitialState = -1;

// A sensor's switching history as the service sees it: odd while enabled.
// It turns odd before the enabling call and even after the disabling call
// returned, so it covers every moment at which the kernel may produce.
struct Epochs {
    std::atomic<int> of[kGripHandle + 1] = {};
};

struct Sample {
    int handle;
    int epoch_before;
    int epoch_after;

    bool producedWhileEnabled() const {
        return epoch_before % 2 == 1 || epoch_after > epoch_before;
    }
};

class PollStressTest : public ::testing::Test {
protected:
    PollStressTest() {
        // The kernel's view of each enable file, kept by its write handler.
        for (auto& [node, on] : {std::pair{sim::Phone::kHrmNumber, &hrm_on},
                                 std::pair{sim::Phone::kGripNumber, &grip_on}}) {
            phone.testbed().setWriteHandler(sim::Phone::enablePath(node),
                                            [flag = on](const std::string& bytes) {
                                                *flag = !bytes.empty() && bytes[0] != '0';
                                            });
        }
        phone.grip().setAbs(9, kGripInitialState);
    }

    // Runs under the service's lock, as the sensor service serialises its
    // control calls; flush is the one it makes without.
    void switchLoop(int handle, unsigned seed) {
        std::mt19937 random(seed);
        bool enabled = false;
        while (running) {
            {
                std::lock_guard<std::mutex> lock(service_lock);
                if (!enabled) ++epochs.of[handle];
                EXPECT_EQ(device.activate(handle, enabled ? 0 : 1), 0);
                if (enabled) ++epochs.of[handle];
                enabled = !enabled;
                const int64_t period = 5000000 + random() % 20000000;
                EXPECT_EQ(random() % 2 ? device.setDelay(handle, period)
                                       : device.batch(handle, 0, period, 0),
                          0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
        if (enabled) {
            std::lock_guard<std::mutex> lock(service_lock);
            EXPECT_EQ(device.activate(handle, 0), 0);
            ++epochs.of[handle];
        }
    }

    // The kernel drops what a reader leaves unread for too long, so the
    // threads that feed the devices hold back while the poll thread is
    // behind: every flush is to be answered.
    void flushLoop() {
        while (running) {
            for (int handle : kHandles)
                if (!phone.anyReaderBehind() && device.flush(handle) == 0) ++flushes_asked[handle];
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    }

    // The kernel: one numbered sample per switched-on sensor and round.
    void produceLoop() {
        while (running) {
            produce(kRawPpgHandle, hrm_on);
            produce(kGripHandle, grip_on);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    void produce(int handle, const std::atomic<bool>& on) {
        const int before = epochs.of[handle];
        phone.settle();  // the kernel sees every enable write made so far
        if (!on || phone.anyReaderBehind()) return;
        const int number = static_cast<int>(samples.size()) + 1;
        if (handle == kRawPpgHandle) {
            phone.hrm().send({{EV_REL, 0, number + 1}, {EV_SYN, 0, 0}});
        } else {
            phone.grip().send({{EV_REL, 9, number + 1}, {EV_SYN, 0, 0}});
        }
        samples.push_back({handle, before, epochs.of[handle]});
    }

    // The sample number an event carries, or 0 for a value from no sample.
    static int sampleNumber(const sensors_event_t& event) {
        for (float value : kNoSampleValues)
            if (event.data[0] == value) return 0;
        return static_cast<int>(event.sensor == kGripHandle ? event.data[0] / 5.0f : event.data[0]);
    }

    std::map<int, int> flushesCompleted(const Events& events) const {
        std::map<int, int> done;
        for (const sensors_event_t& event : events)
            if (event.type == SENSOR_TYPE_META_DATA) ++done[event.meta_data.sensor];
        return done;
    }

    bool allFlushesAnswered(const Events& events, int extra) {
        std::map<int, int> done = flushesCompleted(events);
        for (int handle : kHandles)
            if (done[handle] < flushes_asked[handle] + extra) return false;
        return true;
    }

    sim::Phone phone;
    test::HalModule module;
    test::PollDevice device{module};
    std::atomic<bool> hrm_on{false};
    std::atomic<bool> grip_on{false};
    Epochs epochs;
    std::mutex service_lock;
    std::atomic<bool> running{true};
    std::atomic<int> flushes_asked[kGripHandle + 1] = {};
    std::vector<Sample> samples;  // index number - 1; the producer's alone until it ends
};

TEST_F(PollStressTest, NoFlushIsLostOrDoubledAndNoEventOutlivesItsSensor) {
    test::expectNoFlickerLibrary().times(1);
    // Records that end up giving no event (samples of a sensor switched off
    // meanwhile) are logged, as often as the threads' timing makes it.
    test::expectErrorMatching(R"(pollEvents, readEvents nb = 0, i = [01])").anyTimes();
    test::EventCollector collector(device, [this] {
        phone.grip().send({{EV_REL, 15, 1}, {EV_SYN, 0, 0}});
    });
    std::vector<std::thread> threads;
    threads.emplace_back([this] { switchLoop(kRawPpgHandle, 3); });
    threads.emplace_back([this] { switchLoop(kGripHandle, 11); });
    threads.emplace_back([this] { flushLoop(); });
    threads.emplace_back([this] { produceLoop(); });
    std::this_thread::sleep_for(kRunTime);
    running = false;
    for (std::thread& thread : threads) thread.join();

    // Everything asked is answered; one more round trip per sensor then
    // shows that nothing arrives twice behind it.
    ASSERT_TRUE(
        collector.waitFor([this](const Events& events) { return allFlushesAnswered(events, 0); }));
    for (int handle : kHandles) ASSERT_EQ(device.flush(handle), 0);
    ASSERT_TRUE(
        collector.waitFor([this](const Events& events) { return allFlushesAnswered(events, 1); }));
    const Events events = collector.events();
    collector.stop();

    std::map<int, int> done = flushesCompleted(events);
    for (int handle : kHandles) {
        SCOPED_TRACE(handle);
        EXPECT_GT(flushes_asked[handle], 0);
        EXPECT_EQ(done[handle], flushes_asked[handle] + 1);
    }
    std::map<int, int> traced;
    for (const sensors_event_t& event : events) {
        if (event.type == SENSOR_TYPE_META_DATA) continue;
        const int number = sampleNumber(event);
        if (number == 0) continue;
        ASSERT_GE(number, 1);
        ASSERT_LE(number, static_cast<int>(samples.size()));
        const Sample& sample = samples[static_cast<size_t>(number - 1)];
        EXPECT_EQ(event.sensor, sample.handle) << "sample " << number;
        EXPECT_TRUE(sample.producedWhileEnabled()) << "sample " << number;
        ++traced[event.sensor];
    }
    for (int handle : kHandles) EXPECT_GT(traced[handle], 0) << handle;
    EXPECT_EQ(phone.hrm().droppedRecords() + phone.grip().droppedRecords(), 0u);
    for (int result : collector.results()) EXPECT_GT(result, 0);
}

}  // namespace

#include "HrmKernel.h"

#include <stdlib.h>

#include <chrono>

#include "Phone.h"
#include "VirtualClock.h"

namespace sim {

HrmKernel::HrmKernel(Phone& phone, SampleSource source)
    : testbed(phone.testbed()), device(phone.hrm()), source(std::move(source)) {}

HrmKernel::~HrmKernel() {
    stop();
}

void HrmKernel::start() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (streaming) return;
        streaming = true;
    }
    testbed.setWriteHandler(Phone::enablePath(Phone::kHrmNumber),
                            [this](const std::string& bytes) { onEnable(bytes); });
    testbed.setWriteHandler(Phone::pollDelayPath(Phone::kHrmNumber),
                            [this](const std::string& bytes) { onPollDelay(bytes); });
    thread = std::thread([this, seat = VirtualClock::take()]() mutable {
        seat.sit();
        stream();
    });
}

void HrmKernel::stop() {
    // Handlers first: once set, no write handler of ours runs any more.
    testbed.setWriteHandler(Phone::enablePath(Phone::kHrmNumber), {});
    testbed.setWriteHandler(Phone::pollDelayPath(Phone::kHrmNumber), {});
    {
        std::lock_guard<std::mutex> lock(mutex);
        streaming = false;
    }
    wake.notify_all();
    VirtualClock::Idle idle;
    if (thread.joinable()) thread.join();
}

void HrmKernel::onEnable(const std::string& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        running_mode = atoi(bytes.c_str());
        ++mode_writes;
        index = 0;
    }
    wake.notify_all();
}

void HrmKernel::onPollDelay(const std::string& bytes) {
    const long long ns = atoll(bytes.c_str());
    // The period is atomic and nobody is woken: the wait in progress keeps its old deadline, and
    // the next one uses the new value.
    if (ns > 0) period_ns = ns;
}

void HrmKernel::stream() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex);
    // Samples are due on a fixed grid, so the time a send takes does not
    // slow the rate down. A mode's first sample comes a period after its
    // write, as a chip measures for a period first: never before the write
    // has returned to the module.
    Clock::time_point due = Clock::now();
    uint64_t grid_of = mode_writes;
    while (streaming) {
        const int mode = running_mode;
        if (mode == 0) {
            clockWait(wake, lock, [this] { return !streaming || running_mode != 0; });
            continue;
        }
        if (grid_of != mode_writes) {
            grid_of = mode_writes;
            due = Clock::now() + std::chrono::nanoseconds(period_ns.load());
        }
        if (clockWaitUntil(wake, lock, due,
                           [this, grid_of] { return !streaming || mode_writes != grid_of; }))
            continue;
        // Sent under the lock that a write of the mode or period takes, as a
        // driver's sample path and its sysfs store share one: once a write
        // has been handled, no frame of the mode before it goes out. The
        // send never waits for the reader.
        const uint64_t at = index++;
        device.send(frame(source(mode, at)));
        ++sent;
        due += std::chrono::nanoseconds(period_ns.load());
        // After a stall (a reader that fell behind), start a new grid rather
        // than send a burst to catch up.
        if (due < Clock::now()) due = Clock::now();
    }
}

std::vector<Event> HrmKernel::frame(const HrmSample& sample) {
    std::vector<Event> records;
    // The array index is the event code. A stored 0 travels as 1 and a stored -2 as -1.
    for (uint16_t code = 0; code < 5; ++code)
        records.push_back({EV_REL, code, sample.rel[code] + 1});
    for (uint16_t code = 0; code < 8; ++code)
        records.push_back({EV_ABS, code, sample.abs[code] + 1});
    records.push_back({EV_SYN, 0, 0});
    return records;
}

SampleSource defaultHrmSamples(int prox_threshold) {
    return [prox_threshold](int mode, uint64_t index) {
        HrmSample sample;
        const int32_t step = static_cast<int32_t>(index % 50);
        switch (mode) {
            case 2:
                sample.rel[0] = 300 + step;
                sample.rel[1] = index % 10 == 9 ? -2 : 0;
                sample.abs[3] = 400 + step;
                sample.abs[7] = 4000 + step;
                break;
            case 3: {
                // Near and far alternate in runs of five: with a threshold of 10000, indexes 0 to
                // 4 give 5000 and 5 to 9 give 11000.
                const bool near = (index / 5) % 2 == 1;
                sample.rel[0] = near ? prox_threshold + 1000 : prox_threshold / 2;
                break;
            }
            default:
                // Every mode but 2 and 3 lands here. At index 7, rel[0] is 100700 and abs[0] is
                // 1007; the pattern repeats after 50 samples.
                sample.rel[0] = 100000 + step * 100;
                sample.rel[1] = 80000 + step * 100;
                for (int i = 2; i < 5; ++i) sample.rel[i] = step + i;
                for (int i = 0; i < 8; ++i) sample.abs[i] = 1000 * (i + 1) + step;
                break;
        }
        return sample;
    };
}

}  // namespace sim

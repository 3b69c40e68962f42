// The PPG kernel driver behind the hrm_sensor input device: it follows the
// mode and period the module writes to the device's enable and poll_delay
// files and, while a mode runs, sends one sample frame per period.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "InputDevice.h"

namespace sim {

class Phone;
class Testbed;

// One sample as the module stores it; the kernel sends every value + 1.
struct HrmSample {
    int32_t rel[5] = {};  // IR sum, RED sum (ambient: light, status), more
    int32_t abs[8] = {};  // channel values
};

// The sample of a mode (1 to 6) at an index counted from the mode's start.
using SampleSource = std::function<HrmSample(int mode, uint64_t index)>;

// PPG sums and channels that vary with the index; ambient light with the
// flicker-measurement status (-2) every tenth sample; proximity crossing the
// threshold every fifth sample.
SampleSource defaultHrmSamples(int prox_threshold = 10000);

class HrmKernel {
public:
    static constexpr int64_t kDefaultPeriodNs = 20000000;

    explicit HrmKernel(Phone& phone, SampleSource source = defaultHrmSamples());
    ~HrmKernel();
    HrmKernel(const HrmKernel&) = delete;
    HrmKernel& operator=(const HrmKernel&) = delete;

    // Starts following the control files; stop() lets them be and ends the
    // stream.
    void start();
    void stop();

    int mode() const { return running_mode; }
    // The writes of a mode handled so far; with mode(), steady while a frame
    // is being sent, so an observer of the send reads the frame's own mode.
    uint64_t modeWrites() const { return mode_writes; }
    int64_t periodNs() const { return period_ns; }
    uint64_t samplesSent() const { return sent; }

    // EV_REL 0..4, EV_ABS 0..7 (each value + 1), EV_SYN.
    static std::vector<Event> frame(const HrmSample& sample);

private:
    void stream();
    void onEnable(const std::string& bytes);
    void onPollDelay(const std::string& bytes);

    Testbed& testbed;
    InputDevice& device;
    SampleSource source;
    std::mutex mutex;
    std::condition_variable wake;
    bool streaming = false;
    uint64_t index = 0;
    std::atomic<int> running_mode{0};
    std::atomic<uint64_t> mode_writes{0};
    std::atomic<int64_t> period_ns{kDefaultPeriodNs};
    std::atomic<uint64_t> sent{0};
    std::thread thread;
};

}  // namespace sim

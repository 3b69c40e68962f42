// "/dev/max_hrm" on the simulated phone: answers the flicker-sample request
// with one buffer of light samples flickering at a chosen frequency.
#pragma once

#include <atomic>

namespace sim {

class Testbed;

class MaxHrmDevice {
public:
    // Read direction, type 0xFD, number 1, size 8; fills 1024 bytes.
    static constexpr unsigned long kSamplesRequest = 0x8008FD01;

    explicit MaxHrmDevice(Testbed& testbed, int hz = 100);

    // Flicker frequency of the samples, 0 to 511 Hz.
    void setFrequency(int hz) { frequency = hz; }
    // Makes the sample request fail with EIO, as a bus error would.
    void failRequests(bool fail) { failing = fail; }
    // Sample requests answered so far, failed ones included.
    int requests() const { return answered; }

private:
    std::atomic<int> frequency;
    std::atomic<bool> failing{false};
    std::atomic<int> answered{0};
};

}  // namespace sim

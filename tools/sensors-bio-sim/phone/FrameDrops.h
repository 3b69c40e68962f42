// The frames that carried samples while the kernel may still drop them: a
// dropped frame breaks the samples it wrote, which SampleWrites then holds
// apart from those the reader could take whole.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "sim/InputDevice.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"

namespace simulator {

// What the kernel dropped of one input device.
struct KernelDrops {
    uint64_t frames;
    uint64_t samples;  // of those frames, the ones that carried a sample
};

// Not thread-safe: KernelDrivers calls it under its lock.
class FrameDrops {
public:
    explicit FrameDrops(SampleWrites& writes) : writes(writes) {}

    // The device sent frame number, which wrote a sample for each handle
    // (none: the frame only moves the window on).
    void sent(const sim::InputDevice& device, uint64_t number, int64_t now,
              std::vector<int> handles);
    void dropped(const sim::InputDevice& device, uint64_t number);
    // The dropped frames of the device that carried a sample.
    uint64_t samplesDropped(const std::string& device) const;

private:
    struct SentSample {
        int64_t time_ns;
        std::vector<int> handles;
    };

    SampleWrites& writes;
    // By device name and frame number.
    std::map<std::string, std::map<uint64_t, SentSample>> droppable;
    std::map<std::string, uint64_t> samples_dropped;
};

}  // namespace simulator

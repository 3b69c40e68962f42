// For --record: what each input device was sent, with the device's
// description, every frame with its number and the handles it wrote a
// sample for, and the frames the kernel threw away.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/InputDevice.h"
#include "sim/InputRecording.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"

namespace simulator {

// Not thread-safe: KernelDrivers calls it under its lock.
class FrameRecorder {
public:
    // The grip axis' value when the module first reads it, before any frame.
    void setGripStart(int32_t value) { grip_start = value; }
    void keep(const sim::InputDevice& device, const std::vector<sim::Event>& frame, uint64_t number,
              int64_t now, const std::vector<int>& served);
    void dropped(const sim::InputDevice& device, uint64_t number);

    // The recordings of the devices that were sent anything, with their axes'
    // values at the start, less the frames the kernel threw away. Each ends
    // with its last frame whose samples all came, `delivered` giving the
    // samples that came for each handle: a replay then gives the run's
    // samples, not those that were still on their way at its end.
    std::vector<sim::InputRecording> recordings(const std::map<int, long>& delivered,
                                                const SampleWrites& writes) const;

private:
    struct KeptFrame {
        uint64_t number;
        std::vector<int> served;
        sim::InputRecording::Frame frame;
    };

    int32_t grip_start = 0;
    // Each device's description, without frames.
    std::map<std::string, sim::InputRecording> described;
    std::map<std::string, std::vector<KeptFrame>> frames_kept;
    std::map<std::string, std::set<uint64_t>> frames_dropped;
};

}  // namespace simulator

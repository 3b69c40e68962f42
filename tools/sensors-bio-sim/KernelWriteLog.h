// When the simulated kernel wrote each frame to an input device, so the
// service side can tell how long the module took to deliver it.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <vector>

namespace simulator {

class KernelWriteLog {
public:
    enum Device { kHrm, kGrip, kMeta, kDeviceCount };

    // Called on the writing thread right after the write.
    void record(Device device, int64_t now_ns);

    // The write that an event of this device and handle decoded at
    // decoded_ns came from: the latest one at or before it, given out once
    // per handle, so an event that no write of its own caused (an enable's
    // initial state) is not timed against an older one. A frame that yields
    // events of several handles (raw PPG with LED IR and RED) times each.
    // -1 when there is none left.
    int64_t takeWriteBefore(Device device, int handle, int64_t decoded_ns);

private:
    struct Writes {
        std::vector<int64_t> times;
        // Per handle: writes before this index are given out or passed.
        std::map<int, size_t> taken_up_to;
    };
    std::mutex mutex;
    Writes writes[kDeviceCount];
};

}  // namespace simulator

// When the simulated kernel wrote each frame to an input device, so the
// service side can tell how long the module took to deliver it.
#pragma once

#include <stdint.h>

#include <mutex>
#include <vector>

namespace simulator {

class KernelWriteLog {
public:
    enum Device { kHrm, kGrip, kMeta, kDeviceCount };

    // Called on the writing thread right after the write.
    void record(Device device, int64_t now_ns);

    // The write that an event of this device decoded at decoded_ns came
    // from: the latest one at or before it, given out once, so a frame
    // that yields several events counts once. -1 when there is none left.
    int64_t takeWriteBefore(Device device, int64_t decoded_ns);

private:
    struct Writes {
        std::vector<int64_t> times;
        size_t taken_up_to = 0;  // writes before this index are given out or passed
    };
    std::mutex mutex;
    Writes writes[kDeviceCount];
};

}  // namespace simulator

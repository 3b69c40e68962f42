// The bookkeeping of the frames the kernel drops.
#include <gtest/gtest.h>

#include "drivers/base/kernel_paths.h"
#include "drivers/base/sensor_constants.h"
#include "sim/Phone.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"
#include "tools/sensors-bio-sim/phone/FrameDrops.h"

namespace {

// A dropped frame that carried a sample breaks it; a dropped frame of a
// flush answer alone is a frame, not a sample.
TEST(FrameDrops, OnlyFramesWithSamplesCountAsDroppedSamples) {
    sim::Phone phone;
    simulator::SampleWrites writes;
    simulator::FrameDrops drops(writes);
    writes.record(HANDLE_BIO, 100);
    drops.sent(phone.hrm(), 1, 100, {HANDLE_BIO});
    writes.record(HANDLE_BIO, 200);
    drops.sent(phone.hrm(), 3, 200, {HANDLE_BIO});
    // Frame 2, a flush answer, was sent without a sample.
    for (uint64_t frame : {1, 2}) drops.dropped(phone.hrm(), frame);
    EXPECT_EQ(drops.samplesDropped(kernel::input::kHrm), 1u);
    EXPECT_EQ(drops.samplesDropped(kernel::input::kGrip), 0u);
    EXPECT_EQ(writes.complete(HANDLE_BIO), std::vector<int64_t>({200}));
}

}  // namespace

// The kernel drivers of a run on the simulated phone.
#include <stdexcept>

#include <gtest/gtest.h>

#include "drivers/base/kernel_paths.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"
#include "tools/sensors-bio-sim/phone/KernelDrivers.h"

namespace {

using simulator::KernelDrivers;
using simulator::KernelSetup;
using simulator::Replay;

KernelSetup replaying(const std::string& device) {
    sim::InputRecording recording;
    recording.device_name = device;
    recording.frames.push_back({0.0, {{EV_REL, 0, 1}, {EV_SYN, SYN_REPORT, 0}}});
    KernelSetup setup;
    setup.chip = "MAX86907";
    setup.heart_rate_bpm = 72.0;
    setup.flicker_hz = 0;
    Replay replay;
    replay.device = device;
    replay.recording = recording;
    setup.replays = {replay};
    return setup;
}

// A replay goes to the device it names, never to another in its place.
TEST(KernelDrivers, ReplayOfAnUnknownDeviceIsRefused) {
    simulator::SampleWrites writes;
    EXPECT_THROW(KernelDrivers(replaying("proximity_sensor"), writes), std::invalid_argument);
    EXPECT_NO_THROW(KernelDrivers(replaying(kernel::input::kMeta), writes));
}

}  // namespace

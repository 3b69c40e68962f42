// The phone the module runs on: sim::Phone with kernel drivers that behave
// like the real ones (a pulse on the PPG front end, room light, a finger on
// the window, a hand on the grip electrodes), or a recording in place of
// one of them. Every frame a kernel driver writes is entered in the log.
#pragma once

#include <memory>
#include <string>

#include "sim/EvemuReplay.h"
#include "sim/GripKernel.h"
#include "sim/HrmKernel.h"
#include "sim/Phone.h"
#include "sim/PpgSignal.h"
#include "tools/sensors-bio-sim/KernelWriteLog.h"

namespace simulator {

struct PhoneSetup {
    std::string chip;
    double heart_rate_bpm;
    int flicker_hz;
    // Null for the synthetic signals alone.
    const sim::EvemuRecording* replay = nullptr;
    // hrm_sensor, grip_sensor or meta_event.
    std::string replay_device;
};

class SimulatedPhone {
public:
    SimulatedPhone(const PhoneSetup& setup, KernelWriteLog& log);

    // Plays the recording, if there is one; called once the service has
    // activated its sensors.
    void startReplay();
    bool replaysPpg() const { return replay_ppg; }
    std::string testbedRoot() { return phone.testbed().root(); }

private:
    sim::InputDevice& replayTarget();

    PhoneSetup setup;
    bool replay_ppg;
    // Declared so that the kernel drivers and the player stop before the
    // phone and the signal they use go away.
    sim::Phone phone;
    sim::PpgSignal signal;
    std::unique_ptr<sim::HrmKernel> hrm_kernel;
    std::unique_ptr<sim::GripKernel> grip_kernel;
    std::unique_ptr<sim::EvemuPlayer> player;
};

}  // namespace simulator

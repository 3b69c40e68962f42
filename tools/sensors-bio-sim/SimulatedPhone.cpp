/*
 * Builds the simulated phone and settles, for each input device, whether a synthetic driver or the
 * recording writes to it. The constructor hooks the log onto the devices before it creates a
 * driver, so early frames are not missed. startReplay later attaches the player to the device
 * whose driver was left out.
 */
#include "SimulatedPhone.h"

#include <utils/SystemClock.h>

namespace simulator {

namespace {

constexpr int kGripAxis = 9;

sim::PhoneConfig phoneConfig(const std::string& chip) {
    sim::PhoneConfig config;
    config.chip = chip;
    return config;
}

// The observer holds log by reference, so the log must outlive the device's use of it.
void logWrites(sim::InputDevice& device, KernelWriteLog& log, KernelWriteLog::Device which) {
    device.setSendObserver([&log, which](const std::vector<sim::Event>&) {
        log.record(which, android::elapsedRealtimeNano());
    });
}

}  // namespace

SimulatedPhone::SimulatedPhone(const PhoneSetup& setup, KernelWriteLog& log)
    : setup(setup),
      replay_ppg(setup.replay != nullptr && setup.replay_device == "hrm_sensor"),
      phone(phoneConfig(setup.chip)),
      signal({setup.heart_rate_bpm, setup.chip, 1}) {
    phone.maxHrm()->setFrequency(setup.flicker_hz);
    logWrites(phone.hrm(), log, KernelWriteLog::kHrm);
    logWrites(phone.grip(), log, KernelWriteLog::kGrip);
    logWrites(phone.meta(), log, KernelWriteLog::kMeta);
    if (!replay_ppg) {
        hrm_kernel = std::make_unique<sim::HrmKernel>(phone, signal.source());
        hrm_kernel->start();
    }
    if (setup.replay != nullptr && setup.replay_device == "grip_sensor") {
        // The recording brings the changes; the controller still knows its state.
        phone.grip().setAbs(kGripAxis, 0);
    } else {
        grip_kernel = std::make_unique<sim::GripKernel>(phone);
    }
}

// Any name but the first two means the meta device; both synthetic drivers then keep running
// beside the replay.
sim::InputDevice& SimulatedPhone::replayTarget() {
    if (setup.replay_device == "hrm_sensor") return phone.hrm();
    if (setup.replay_device == "grip_sensor") return phone.grip();
    return phone.meta();
}

void SimulatedPhone::startReplay() {
    // A repeated call keeps the existing player instead of restarting the recording.
    if (setup.replay != nullptr && !player)
        player = std::make_unique<sim::EvemuPlayer>(replayTarget(), *setup.replay);
}

}  // namespace simulator

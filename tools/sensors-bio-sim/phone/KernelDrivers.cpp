#include "tools/sensors-bio-sim/phone/KernelDrivers.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <utils/SystemClock.h>

#include "drivers/base/kernel_paths.h"
#include "drivers/base/sensor_constants.h"
#include "sim/PpgChip.h"

namespace simulator {

namespace {

// Where a chip that puts its ambient light on channels sends it.
constexpr int kLightChannels[2] = {3, 7};
// What a grip state of 1 is in the module's stream.
constexpr float kGripStreamScale = 5.0f;

// A stored channel as the module turns it into a float: unsigned.
float channelLight(int32_t kernel_value) {
    return static_cast<float>(static_cast<uint32_t>(kernel_value) - 1u);
}

sim::PhoneConfig phoneConfig(const std::string& chip) {
    sim::PhoneConfig config;
    config.chip = chip;
    return config;
}

}  // namespace

KernelDrivers::KernelDrivers(const KernelSetup& setup, SampleWrites& writes)
    : setup(setup),
      writes(writes),
      prox_threshold(sim::PpgChip::named(setup.chip).prox_threshold),
      hrm_served(prox_threshold),
      ambient_from_channels(sim::PpgChip::named(setup.chip).light_on_channels),
      drops(writes),
      phone(phoneConfig(setup.chip)),
      signal({setup.heart_rate_bpm, setup.chip, 1}, setup.scenario, setup.flicker_hz),
      players(this->setup.replays) {
    // An unknown device fails the run here, before anything plays.
    for (const Replay& replay : setup.replays) phone.input(replay.device);
    holdAxes();
    sim::Testbed& bed = phone.testbed();
    if (setup.hrm_debug)
        bed.writeFile(kernel::path::kHrmDebug, std::to_string(HRM_DEBUG_CAPTURE_ON) + "\n");
    phone.maxHrm()->setFrequency(setup.flicker_hz);
    bed.setWriteObserver(
        [this](const std::string& path, const std::string& bytes) { observeWrite(path, bytes); });
    bed.setIoctlObserver([this](const std::string& dev_path, unsigned long request) {
        observeIoctl(dev_path, request);
    });
    phone.hrm().setSendObserver([this](const std::vector<sim::Event>& frame, uint64_t number) {
        observeHrm(frame, number, android::elapsedRealtimeNano());
    });
    phone.grip().setSendObserver([this](const std::vector<sim::Event>& frame, uint64_t number) {
        observeGrip(frame, number, android::elapsedRealtimeNano());
    });
    phone.meta().setSendObserver([this](const std::vector<sim::Event>& frame, uint64_t number) {
        const int64_t now = android::elapsedRealtimeNano();
        std::lock_guard<std::mutex> lock(mutex);
        keep(phone.meta(), frame, number, now, {});
    });
    for (sim::InputDevice* input : {&phone.hrm(), &phone.grip()}) {
        input->setDropObserver([this, input](uint64_t number) {
            std::lock_guard<std::mutex> lock(mutex);
            if (this->setup.record) recorder.dropped(*input, number);
            drops.dropped(*input, number);
        });
    }
    if (!replays(kernel::input::kHrm)) {
        hrm_kernel = std::make_unique<sim::HrmKernel>(
            phone, [this, source = signal.source()](int mode, uint64_t index) {
                // The room light's flicker as the scenario has it by now.
                phone.maxHrm()->setFrequency(signal.conditions(signal.secondsNow()).flicker_hz);
                return source(mode, index);
            });
        hrm_kernel->start();
    }
    for (const Replay& replay : setup.replays) {
        if (replay.device != kernel::input::kGrip) continue;
        // The recording brings the changes; the controller still knows its
        // state, which the recording's description gives.
        int32_t grip_start = 0;
        const auto axis = replay.recording.axes.find(GRIP_STATE_AXIS);
        if (axis != replay.recording.axes.end()) grip_start = axis->second.value;
        recorder.setGripStart(grip_start);
        phone.grip().setAbs(GRIP_STATE_AXIS, grip_start);
    }
    if (!replays(kernel::input::kGrip)) {
        grip_kernel = std::make_unique<sim::GripKernel>(
            phone, [this](double) { return signal.conditions(signal.secondsNow()).grip; });
    }
}

KernelDrivers::~KernelDrivers() {
    players.stop();
    grip_kernel.reset();
    hrm_kernel.reset();
    phone.testbed().stopKernel();
    phone.testbed().setIoctlObserver({});
}

void KernelDrivers::traceTo(std::function<void(const KernelCall&)> sink) {
    std::lock_guard<std::mutex> lock(mutex);
    trace = std::move(sink);
}

void KernelDrivers::setEnabled(const std::set<int>& handles) {
    std::lock_guard<std::mutex> lock(mutex);
    enabled = handles;
}

void KernelDrivers::startReplays() {
    // The kernel has seen the module's enable writes before the first frame.
    phone.settle();
    players.start(
        [this](const std::string& name) -> sim::InputDevice& { return phone.input(name); },
        [this](const std::string& name) { return periodSeconds(name); });
    // The players start from the recorded axes' values.
    holdAxes();
}

// What the devices' axes hold now; a frame changes it later.
void KernelDrivers::holdAxes() {
    // Read before the lock: a sender holds the device's lock when it calls
    // the observers, which take this one. The clock first, so that a frame
    // that changes an axis meanwhile is noted after these values.
    const int64_t now = android::elapsedRealtimeNano();
    int32_t channels[2];
    for (int i = 0; i < 2; ++i) channels[i] = phone.hrm().axisValue(kLightChannels[i]);
    const int32_t state = phone.grip().axisValue(GRIP_STATE_AXIS);
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < 2; ++i) ambient_channels[i] = channels[i];
    grip_state = state;
    noteLight({}, now);
    noteGripState({}, now);
}

// The records passed the input core, so each absolute one is a change; an
// empty frame holds what the axes hold now.
void KernelDrivers::noteLight(const std::vector<sim::Event>& frame, int64_t now) {
    bool changed = frame.empty();
    for (const sim::Event& record : frame) {
        for (int i = 0; i < 2; ++i) {
            if (record.type != EV_ABS || record.code != kLightChannels[i]) continue;
            ambient_channels[i] = record.value;
            changed = true;
        }
    }
    if (changed && ambient_from_channels)
        writes.hold(HANDLE_BIO_ALC, now,
                    {channelLight(ambient_channels[1]), channelLight(ambient_channels[0])});
}

// The grip reports its state scaled in its stream and after an overflow,
// unscaled when enabled.
void KernelDrivers::noteGripState(const std::vector<sim::Event>& frame, int64_t now) {
    bool changed = frame.empty();
    for (const sim::Event& record : frame) {
        if (record.type == EV_ABS && record.code == GRIP_STATE_AXIS) {
            grip_state = record.value;
            changed = true;
        } else if (record.type == EV_REL && record.code == GRIP_STATE_CODE) {
            grip_state = record.value - 1;
            changed = true;
        }
    }
    if (changed)
        writes.hold(
            HANDLE_GRIP, now,
            {static_cast<float>(grip_state) * kGripStreamScale, static_cast<float>(grip_state)});
}

double KernelDrivers::periodSeconds(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = period_ns.find(name);
    // Before the module has written one, the drivers' own default.
    return found != period_ns.end() ? static_cast<double>(found->second) / 1e9 : 0.1;
}

void KernelDrivers::keep(const sim::InputDevice& from, const std::vector<sim::Event>& frame,
                         uint64_t number, int64_t now, const std::vector<int>& served) {
    if (setup.record) recorder.keep(from, frame, number, now, served);
}

void KernelDrivers::observeHrm(const std::vector<sim::Event>& frame, uint64_t number, int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!sim::HrmServedHandles::carriesSample(frame)) {
        keep(phone.hrm(), frame, number, now, {});
        return;
    }
    // The synthetic driver's own mode for its frame: a write seen on its
    // way (below) may be handled only once a frame of the mode before it
    // has gone out.
    if (hrm_kernel && hrm_kernel->modeWrites() != hrm_mode_writes) {
        hrm_mode_writes = hrm_kernel->modeWrites();
        hrm_served.enable(hrm_kernel->mode());
    }
    noteLight(frame, now);
    std::vector<int> served = hrm_served.served(frame, enabled);
    if (hrm_served.mode() == MODE_PROX) prox_readings.push_back({now, hrm_served.level()});
    keep(phone.hrm(), frame, number, now, served);
    for (int handle : served) writes.record(handle, now);
    drops.sent(phone.hrm(), number, now, std::move(served));
}

void KernelDrivers::observeGrip(const std::vector<sim::Event>& frame, uint64_t number,
                                int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    noteGripState(frame, now);
    std::vector<int> served = sim::gripServedHandles(frame, grip_enabled);
    keep(phone.grip(), frame, number, now, served);
    if (served.empty()) return;
    for (int handle : served) writes.record(handle, now);
    drops.sent(phone.grip(), number, now, std::move(served));
}

std::map<std::string, KernelDrops> KernelDrivers::kernelDrops() {
    std::lock_guard<std::mutex> lock(mutex);
    std::map<std::string, KernelDrops> dropped;
    for (const sim::InputDevice* input : {&phone.hrm(), &phone.grip(), &phone.meta()})
        dropped[input->name()] = {input->droppedFrames(), drops.samplesDropped(input->name())};
    return dropped;
}

void KernelDrivers::observeWrite(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    if (path == sim::Phone::enablePath(sim::Phone::kHrmNumber)) {
        if (!hrm_kernel) hrm_served.enable(atoi(bytes.c_str()));
    } else if (path == sim::Phone::enablePath(sim::Phone::kGripNumber)) {
        grip_enabled = atoi(bytes.c_str()) != 0;
    }
    const struct {
        int number;
        const char* device;
    } inputs[] = {{sim::Phone::kHrmNumber, kernel::input::kHrm},
                  {sim::Phone::kGripNumber, kernel::input::kGrip}};
    const long long ns = atoll(bytes.c_str());
    for (const auto& input : inputs) {
        if (path == sim::Phone::pollDelayPath(input.number) && ns > 0) period_ns[input.device] = ns;
    }
}

void KernelDrivers::observeIoctl(const std::string& dev_path, unsigned long request) {
    const int64_t now = android::elapsedRealtimeNano();
    // The grip driver reads its initial state from the axis when enabled.
    if (dev_path == phone.grip().devPath() && request == EVIOCGABS(GRIP_STATE_AXIS))
        writes.record(HANDLE_GRIP, now);
    std::lock_guard<std::mutex> lock(mutex);
    if (trace) trace({now, KernelCall::kIoctl, dev_path, "", request});
}

std::map<std::string, std::string> KernelDrivers::controlFiles() {
    std::map<std::string, std::string> files;
    for (const std::string& path : phone.testbed().controlFiles()) {
        char real[PATH_MAX];
        if (realpath(phone.testbed().hostPath(path).c_str(), real) != nullptr) files[real] = path;
    }
    return files;
}

std::vector<ProximityReading> KernelDrivers::proximityReadings() const {
    std::lock_guard<std::mutex> lock(mutex);
    return prox_readings;
}

std::vector<sim::InputRecording> KernelDrivers::recordings(
    const std::map<int, long>& delivered) const {
    std::lock_guard<std::mutex> lock(mutex);
    return recorder.recordings(delivered, writes);
}

}  // namespace simulator

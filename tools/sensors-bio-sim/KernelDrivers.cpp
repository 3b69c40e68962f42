/*
 * Runs the simulated phone under the module and notes when each frame that should yield an event
 * was sent. Observers on the testbed see the module's writes and ioctls, and observers on the
 * input devices see the frames going out. A write to an enable path sets the current mode, and the
 * next heart-rate frame is credited to sensor handles according to that mode. Frames come either
 * from the synthetic kernels or from replayed recordings, chosen per device in the constructor,
 * and replays wait for startReplays().
 */
#include "KernelDrivers.h"

#include <stdlib.h>
#include <sys/ioctl.h>

#include <utils/SystemClock.h>

namespace simulator {

namespace {

constexpr int kGripAxis = 9;
constexpr uint16_t kGripStateCode = 9;
constexpr uint16_t kLastSampleCode = 4;  // EV_REL 0..4 carry the PPG sums

// Handles of the sensors the heart-rate modes serve.
constexpr int kRawPpg = 3, kAmbient = 4, kProximity = 5, kLedIr = 6, kLedRed = 7, kGrip = 11;
// Compared with the number the module writes to the enable path, so the order matters: the values
// run from 1 to 6, and an enumerator put in the middle would shift those after it. Any other
// number, 0 included, serves no sensor in observeHrm.
enum HrmMode { kModeHrm = 1, kModeAmbient, kModeProx, kModeLedIr, kModeLedRed, kModeLedIrRed };
// What the decoder makes of a proximity level (near, far).
constexpr int kNear = -1, kFar = -3;

// Lets the constructor build the phone in its initializer list with only the chip changed from the
// defaults.
sim::PhoneConfig phoneConfig(const std::string& chip) {
    sim::PhoneConfig config;
    config.chip = chip;
    return config;
}

// The code range is inclusive and applies to EV_REL only; with abs_too, an EV_ABS event of any
// code counts as well. One matching event is enough for the whole frame.
bool carriesSample(const std::vector<sim::Event>& frame, uint16_t first_code,
                   uint16_t last_code, bool abs_too) {
    for (const sim::Event& event : frame) {
        if (event.type == EV_REL && event.code >= first_code && event.code <= last_code)
            return true;
        if (abs_too && event.type == EV_ABS) return true;
    }
    return false;
}

}  // namespace

// The observers are installed before a kernel is created or started, so the first frame sent is
// already seen.
KernelDrivers::KernelDrivers(const KernelSetup& setup, SampleWrites& writes)
    : setup(setup),
      writes(writes),
      prox_threshold(sim::PpgSignal::proxThreshold(setup.chip)),
      phone(phoneConfig(setup.chip)),
      signal({setup.heart_rate_bpm, setup.chip, 1}) {
    sim::Testbed& bed = phone.testbed();
    if (setup.hrm_debug) bed.writeFile(sim::path::kHrmDebug, "3\n");
    phone.maxHrm()->setFrequency(setup.flicker_hz);
    bed.setWriteObserver(
        [this](const std::string& path, const std::string& bytes) { observeWrite(path, bytes); });
    bed.setIoctlObserver(
        [this](const std::string& dev_path, unsigned long request) { observeIoctl(dev_path, request); });
    phone.hrm().setSendObserver([this](const std::vector<sim::Event>& frame) {
        observeHrm(frame, android::elapsedRealtimeNano());
    });
    phone.grip().setSendObserver([this](const std::vector<sim::Event>& frame) {
        observeGrip(frame, android::elapsedRealtimeNano());
    });
    phone.meta().setSendObserver([this](const std::vector<sim::Event>& frame) {
        keep(phone.meta(), frame, android::elapsedRealtimeNano());
    });
    // A replayed device gets no synthetic kernel, otherwise generated frames would mix with those
    // of the recording.
    if (!replays("hrm_sensor")) {
        hrm_kernel = std::make_unique<sim::HrmKernel>(phone, signal.source());
        hrm_kernel->start();
    }
    if (replays("grip_sensor")) {
        // The recording brings the changes; the controller still knows its state.
        phone.grip().setAbs(kGripAxis, 0);
    } else {
        grip_kernel = std::make_unique<sim::GripKernel>(phone);
    }
}

// The players and kernels were built on the phone's devices, so they go first, while the phone is
// still running. The ioctl observer captures this object and is taken off at the end.
KernelDrivers::~KernelDrivers() {
    players.clear();
    grip_kernel.reset();
    hrm_kernel.reset();
    phone.testbed().stopKernel();
    phone.testbed().setIoctlObserver({});
}

void KernelDrivers::traceTo(std::function<void(const KernelCall&)> sink) {
    std::lock_guard<std::mutex> lock(mutex);
    trace = std::move(sink);
}

// Replaces the whole set rather than adding to it. observeHrm consults it for the sensors that
// share a mode with others.
void KernelDrivers::setEnabled(const std::set<int>& handles) {
    std::lock_guard<std::mutex> lock(mutex);
    enabled = handles;
}

bool KernelDrivers::replays(const std::string& name) const {
    for (const Replay& replay : setup.replays) {
        if (replay.device == name) return true;
    }
    return false;
}

// Any name other than the first two gives the meta device, so names have to be checked before they
// get here.
sim::InputDevice& KernelDrivers::device(const std::string& name) {
    if (name == "hrm_sensor") return phone.hrm();
    if (name == "grip_sensor") return phone.grip();
    return phone.meta();
}

// A second call does nothing while players exist, so a recording is not started twice.
void KernelDrivers::startReplays() {
    if (!players.empty()) return;
    // The kernel has seen the module's enable writes before the first frame.
    phone.settle();
    for (const Replay& replay : setup.replays)
        players.push_back(std::make_unique<sim::EvemuPlayer>(device(replay.device), replay.recording));
}

// False without players, both before startReplays() and in a run that has no replays, so such a
// run is not taken for a finished one.
bool KernelDrivers::replaysFinished() const {
    if (players.empty()) return false;
    for (const auto& player : players) {
        if (!player->finished()) return false;
    }
    return true;
}

// Frames are grouped by device name, the entry being created by the first frame. Times are stored
// in seconds: 1500000000 ns becomes 1.5.
void KernelDrivers::keep(const sim::InputDevice& from, const std::vector<sim::Event>& frame,
                         int64_t now) {
    if (!setup.record) return;
    sim::EvemuRecording& recording = frames_sent[from.name()];
    recording.device_name = from.name();
    recording.frames.push_back({static_cast<double>(now) / 1e9, frame});
}

// Turns one sent frame into write times for the handles it serves. All handles of a frame get the
// same time, so one frame in the LED IR and RED mode makes two or three records.
void KernelDrivers::observeHrm(const std::vector<sim::Event>& frame, int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    keep(phone.hrm(), frame, now);
    // A frame without a sample is still kept for the recording above, but times no sensor.
    if (!carriesSample(frame, 0, kLastSampleCode, true)) return;
    for (const sim::Event& event : frame) {
        // The level travels as value plus one: a value of 1 is level 0. A frame without this code
        // leaves the previous level in place.
        if (event.type == EV_REL && event.code == 0) last_level = event.value - 1;
    }
    const auto with = [this](int handle) { return enabled.count(handle) > 0; };
    std::vector<int> served;
    switch (hrm_mode.load()) {
        case kModeHrm:
            // In this mode raw PPG is credited whether or not it is in the enabled set; the LED
            // channels only when they are.
            served.push_back(kRawPpg);
            if (with(kLedIr)) served.push_back(kLedIr);
            if (with(kLedRed)) served.push_back(kLedRed);
            break;
        case kModeAmbient: served.push_back(kAmbient); break;
        case kModeProx: {
            // Reported only when the reading changes sides of the threshold.
            prox_readings.push_back({now, last_level});
            // A reading equal to the threshold counts as near. After an enable the state is 0,
            // which is neither near nor far, so the first reading is credited whatever it is.
            // Near, near, far then gives records for the first and the third reading.
            const int state = last_level >= prox_threshold ? kNear : kFar;
            if (state != last_prox_state) served.push_back(kProximity);
            last_prox_state = state;
            break;
        }
        case kModeLedIr: served.push_back(kLedIr); break;
        case kModeLedRed: served.push_back(kLedRed); break;
        case kModeLedIrRed:
            if (with(kRawPpg)) served.push_back(kRawPpg);
            served.push_back(kLedIr);
            served.push_back(kLedRed);
            break;
        default: break;
    }
    for (int handle : served) writes.record(handle, now);
}

void KernelDrivers::observeGrip(const std::vector<sim::Event>& frame, int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    keep(phone.grip(), frame, now);
    // EV_ABS is left out here: only the relative state code marks a grip report. While the grip
    // sensor is disabled, frames are recorded but not timed.
    if (grip_enabled.load() && carriesSample(frame, kGripStateCode, kGripStateCode, false))
        writes.record(kGrip, now);
}

// The time is taken before any lock, so waiting for another thread does not make the write look
// later.
void KernelDrivers::observeWrite(const std::string& path, const std::string& bytes) {
    const int64_t now = android::elapsedRealtimeNano();
    if (path == sim::Phone::enablePath(sim::Phone::kHrmNumber)) {
        const int mode = atoi(bytes.c_str());
        // Held over both the reset and the new mode, so observeHrm cannot pair the proximity mode
        // with a state left from before. The lock ends with this branch; the mutex is not
        // recursive and is taken again below.
        std::lock_guard<std::mutex> lock(mutex);
        // The decoder forgets its last proximity report when the mode is enabled.
        if (mode == kModeProx) last_prox_state = 0;
        hrm_mode.store(mode);
    } else if (path == sim::Phone::enablePath(sim::Phone::kGripNumber)) {
        grip_enabled.store(atoi(bytes.c_str()) != 0);
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The sink runs with the mutex held, so it must not call back into traceTo, setEnabled,
    // proximityReadings or recordings, which would deadlock.
    if (trace) trace({now, KernelCall::kWrite, path, bytes, 0});
}

void KernelDrivers::observeIoctl(const std::string& dev_path, unsigned long request) {
    const int64_t now = android::elapsedRealtimeNano();
    // The grip driver reads its initial state from the axis when enabled.
    if (dev_path == phone.grip().devPath() && request == EVIOCGABS(kGripAxis))
        writes.record(kGrip, now);
    std::lock_guard<std::mutex> lock(mutex);
    if (trace) trace({now, KernelCall::kIoctl, dev_path, "", request});
}

// Returns a copy, since frames may still be adding readings.
std::vector<ProximityReading> KernelDrivers::proximityReadings() const {
    std::lock_guard<std::mutex> lock(mutex);
    return prox_readings;
}

std::vector<sim::EvemuRecording> KernelDrivers::recordings() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<sim::EvemuRecording> out;
    for (const auto& entry : frames_sent) out.push_back(entry.second);
    return out;
}

}  // namespace simulator

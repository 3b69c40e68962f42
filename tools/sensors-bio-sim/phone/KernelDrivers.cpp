#include "tools/sensors-bio-sim/phone/KernelDrivers.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <utils/SystemClock.h>

#include "drivers/base/sensor_constants.h"

namespace simulator {

namespace {

// What the decoder last made of a proximity level: none yet, near or far.
enum ProxState { kNoProxReport, kNear, kFar };

sim::PhoneConfig phoneConfig(const std::string& chip) {
    sim::PhoneConfig config;
    config.chip = chip;
    return config;
}

// The kernel's answers to the module's flushes in a recording: the PPG's
// and the grip's flush codes, and everything on the meta device.
sim::EvemuRecording withoutFlushAnswers(const Replay& replay) {
    sim::EvemuRecording played = replay.recording;
    played.frames.clear();
    if (replay.device == "meta_event") return played;
    const uint16_t flush_code = replay.device == "hrm_sensor" ? HRM_FLUSH_CODE : GRIP_FLUSH_CODE;
    for (const sim::EvemuRecording::Frame& frame : replay.recording.frames) {
        sim::EvemuRecording::Frame kept{frame.seconds, {}};
        bool any = false;
        for (const sim::Event& event : frame.events) {
            if (event.type == EV_REL && event.code == flush_code) continue;
            kept.events.push_back(event);
            any = any || event.type != EV_SYN;
        }
        if (any) played.frames.push_back(std::move(kept));
    }
    return played;
}

// What the phone's input devices declare: the PPG's five sums and flush
// code with eight channels, the grip's state and flush codes with its
// state axis, the meta device's what and handle codes.
void describe(const std::string& name, int32_t grip_start, sim::EvemuRecording* recording) {
    if (name == "hrm_sensor") {
        recording->codes[EV_REL] = {0, 1, 2, 3, 4, HRM_FLUSH_CODE};
        for (uint16_t code = 0; code < 8; ++code) recording->axes[code].maximum = INT32_MAX;
    } else if (name == "grip_sensor") {
        recording->codes[EV_REL] = {GRIP_STATE_CODE, GRIP_FLUSH_CODE};
        sim::AbsAxis& axis = recording->axes[GRIP_STATE_AXIS];
        axis.maximum = 1;
        axis.value = grip_start;
    } else {
        recording->codes[EV_REL] = {META_HANDLE_CODE, META_WHAT_CODE};
    }
}

bool carriesSample(const std::vector<sim::Event>& frame, uint16_t first_code, uint16_t last_code,
                   bool abs_too) {
    for (const sim::Event& event : frame) {
        if (event.type == EV_REL && event.code >= first_code && event.code <= last_code)
            return true;
        if (abs_too && event.type == EV_ABS) return true;
    }
    return false;
}

}  // namespace

double replayOrigin(const std::vector<Replay>& replays) {
    double origin = -1.0;
    for (const Replay& replay : replays) {
        const double first = replay.recording.frames.front().seconds;
        if (replay.recording.timed && (origin < 0 || first < origin)) origin = first;
    }
    return origin;
}

KernelDrivers::KernelDrivers(const KernelSetup& setup, SampleWrites& writes)
    : setup(setup),
      writes(writes),
      prox_threshold(sim::PpgSignal::proxThreshold(setup.chip)),
      phone(phoneConfig(setup.chip)),
      signal({setup.heart_rate_bpm, setup.chip, 1}, setup.scenario, setup.flicker_hz) {
    sim::Testbed& bed = phone.testbed();
    if (setup.hrm_debug)
        bed.writeFile(sim::path::kHrmDebug, std::to_string(HRM_DEBUG_CAPTURE_ON) + "\n");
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
    for (sim::InputDevice* input : {&phone.hrm(), &phone.grip()})
        input->setDropObserver([this, input](uint64_t number) { observeDrop(*input, number); });
    if (!replays("hrm_sensor")) {
        hrm_kernel = std::make_unique<sim::HrmKernel>(
            phone, [this, source = signal.source()](int mode, uint64_t index) {
                // The room light's flicker as the scenario has it by now.
                phone.maxHrm()->setFrequency(signal.conditions(signal.secondsNow()).flicker_hz);
                return source(mode, index);
            });
        hrm_kernel->start();
    }
    for (const Replay& replay : setup.replays) {
        if (replay.device != "grip_sensor") continue;
        // The recording brings the changes; the controller still knows its
        // state, which the recording's description gives.
        const auto axis = replay.recording.axes.find(GRIP_STATE_AXIS);
        if (axis != replay.recording.axes.end()) grip_start = axis->second.value;
        phone.grip().setAbs(GRIP_STATE_AXIS, grip_start);
    }
    if (!replays("grip_sensor")) {
        grip_kernel = std::make_unique<sim::GripKernel>(
            phone, [this](double) { return signal.conditions(signal.secondsNow()).grip; });
    }
}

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

sim::InputDevice& KernelDrivers::device(const std::string& name) {
    if (name == "hrm_sensor") return phone.hrm();
    if (name == "grip_sensor") return phone.grip();
    return phone.meta();
}

void KernelDrivers::startReplays() {
    if (!players.empty()) return;
    // The kernel has seen the module's enable writes before the first frame.
    phone.settle();
    // One origin for all, so recordings of one run play in step.
    const double origin = replayOrigin(setup.replays);
    for (const Replay& replay : setup.replays) {
        const std::string name = replay.device;
        players.push_back(
            std::make_unique<sim::EvemuPlayer>(device(name), withoutFlushAnswers(replay), origin,
                                               [this, name] { return periodSeconds(name); }));
    }
}

void KernelDrivers::stopReplays() {
    players.clear();
}

double KernelDrivers::periodSeconds(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = period_ns.find(name);
    // Before the module has written one, the drivers' own default.
    return found != period_ns.end() ? static_cast<double>(found->second) / 1e9 : 0.1;
}

bool KernelDrivers::replaysFinished() const {
    if (players.empty()) return false;
    for (const auto& player : players) {
        if (!player->finished()) return false;
    }
    return true;
}

void KernelDrivers::keep(const sim::InputDevice& from, const std::vector<sim::Event>& frame,
                         uint64_t number, int64_t now, const std::vector<int>& served) {
    if (!setup.record) return;
    sim::EvemuRecording& description = described[from.name()];
    if (description.device_name.empty()) {
        description.device_name = from.name();
        description.node = from.devPath();
        describe(from.name(), grip_start, &description);
    }
    frames_kept[from.name()].push_back({number, served, {static_cast<double>(now) / 1e9, frame}});
}

void KernelDrivers::observeHrm(const std::vector<sim::Event>& frame, uint64_t number, int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!carriesSample(frame, 0, HRM_REL_VALUES - 1, true)) {
        keep(phone.hrm(), frame, number, now, {});
        return;
    }
    for (const sim::Event& event : frame) {
        if (event.type == EV_REL && event.code == 0) last_level = event.value - 1;
    }
    const auto with = [this](int handle) { return enabled.count(handle) > 0; };
    std::vector<int> served;
    switch (hrm_mode.load()) {
        case MODE_HRM:
            served.push_back(HANDLE_BIO);
            if (with(HANDLE_HRM_LED_IR)) served.push_back(HANDLE_HRM_LED_IR);
            if (with(HANDLE_HRM_LED_RED)) served.push_back(HANDLE_HRM_LED_RED);
            break;
        case MODE_AMBIENT:
            served.push_back(HANDLE_BIO_ALC);
            break;
        case MODE_PROX: {
            // Reported only when the reading changes sides of the threshold.
            prox_readings.push_back({now, last_level});
            const int state = last_level >= prox_threshold ? kNear : kFar;
            if (state != last_prox_state) served.push_back(HANDLE_REAR_PROX_DETECT);
            last_prox_state = state;
            break;
        }
        case MODE_LED_IR:
            served.push_back(HANDLE_HRM_LED_IR);
            break;
        case MODE_LED_RED:
            served.push_back(HANDLE_HRM_LED_RED);
            break;
        case MODE_LED_IR_RED:
            if (with(HANDLE_BIO)) served.push_back(HANDLE_BIO);
            served.push_back(HANDLE_HRM_LED_IR);
            served.push_back(HANDLE_HRM_LED_RED);
            break;
        default:
            break;
    }
    keep(phone.hrm(), frame, number, now, served);
    for (int handle : served) writes.record(handle, now);
    remember(phone.hrm(), number, now, std::move(served));
}

void KernelDrivers::observeGrip(const std::vector<sim::Event>& frame, uint64_t number,
                                int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    const bool sample =
        grip_enabled.load() && carriesSample(frame, GRIP_STATE_CODE, GRIP_STATE_CODE, false);
    keep(phone.grip(), frame, number, now,
         sample ? std::vector<int>{HANDLE_GRIP} : std::vector<int>{});
    if (sample) {
        writes.record(HANDLE_GRIP, now);
        remember(phone.grip(), number, now, {HANDLE_GRIP});
    }
}

void KernelDrivers::remember(const sim::InputDevice& from, uint64_t number, int64_t now,
                             std::vector<int> handles) {
    std::map<uint64_t, SentSample>& frames = droppable[from.name()];
    // The buffer holds fewer frames than records, and only what it holds
    // can be dropped.
    while (!frames.empty() && frames.begin()->first + from.bufferSize() < number)
        frames.erase(frames.begin());
    if (!handles.empty()) frames[number] = {now, std::move(handles)};
}

void KernelDrivers::observeDrop(const sim::InputDevice& from, uint64_t number) {
    std::lock_guard<std::mutex> lock(mutex);
    if (setup.record) frames_dropped[from.name()].insert(number);
    std::map<uint64_t, SentSample>& frames = droppable[from.name()];
    const auto found = frames.find(number);
    if (found == frames.end()) return;
    for (int handle : found->second.handles) writes.broken(handle, found->second.time_ns);
    frames.erase(found);
}

std::map<std::string, uint64_t> KernelDrivers::droppedSamples() {
    std::map<std::string, uint64_t> dropped;
    for (const sim::InputDevice* input : {&phone.hrm(), &phone.grip(), &phone.meta()})
        dropped[input->name()] = input->droppedFrames();
    return dropped;
}

void KernelDrivers::observeWrite(const std::string& path, const std::string& bytes) {
    if (path == sim::Phone::enablePath(sim::Phone::kHrmNumber)) {
        const int mode = atoi(bytes.c_str());
        std::lock_guard<std::mutex> lock(mutex);
        // The decoder forgets its last proximity report when the mode is enabled.
        if (mode == MODE_PROX) last_prox_state = kNoProxReport;
        hrm_mode.store(mode);
    } else if (path == sim::Phone::enablePath(sim::Phone::kGripNumber)) {
        grip_enabled.store(atoi(bytes.c_str()) != 0);
    }
    const struct {
        int number;
        const char* device;
    } inputs[] = {{sim::Phone::kHrmNumber, "hrm_sensor"}, {sim::Phone::kGripNumber, "grip_sensor"}};
    const long long ns = atoll(bytes.c_str());
    for (const auto& input : inputs) {
        if (path != sim::Phone::pollDelayPath(input.number) || ns <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex);
        period_ns[input.device] = ns;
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

std::vector<sim::EvemuRecording> KernelDrivers::recordings(
    const std::map<int, long>& delivered) const {
    std::lock_guard<std::mutex> lock(mutex);
    // Samples that no frame wrote (the grip's state read at enabling) came
    // first; the rest came from the frames the kernel kept, in their order.
    std::map<int, long> from_frames;
    for (const auto& device : frames_kept) {
        for (const KeptFrame& frame : device.second) {
            for (int handle : frame.served) ++from_frames[handle];
        }
    }
    std::map<int, long> left;
    for (const auto& handle : from_frames) {
        const auto found = delivered.find(handle.first);
        const long came = found != delivered.end() ? found->second : 0;
        left[handle.first] = came - (static_cast<long>(writes.count(handle.first)) - handle.second);
    }
    static const std::set<uint64_t> kNoneDropped;
    std::vector<sim::EvemuRecording> out;
    for (const auto& entry : described) {
        const auto found = frames_dropped.find(entry.first);
        const std::set<uint64_t>& dropped =
            found != frames_dropped.end() ? found->second : kNoneDropped;
        sim::EvemuRecording recording = entry.second;
        for (const KeptFrame& kept : frames_kept.at(entry.first)) {
            if (dropped.count(kept.number) > 0) continue;
            bool came = true;
            for (int handle : kept.served) came = --left[handle] >= 0 && came;
            if (!came) break;
            recording.frames.push_back(kept.frame);
        }
        if (!recording.frames.empty()) out.push_back(std::move(recording));
    }
    return out;
}

}  // namespace simulator

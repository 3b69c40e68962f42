// The kernel drivers at work on the simulated phone (sim::Phone) during a
// run: synthetic ones that behave like the real drivers (a pulse on the PPG
// front end, room light, a finger on the window, a hand on the grip
// electrodes), or recordings played in their place. They note when each
// sample was written, for whom, and, on request, every frame for a
// recording and every call the module makes into the kernel.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/EvemuReplay.h"
#include "sim/GripKernel.h"
#include "sim/HrmKernel.h"
#include "sim/Phone.h"
#include "sim/PpgSignal.h"
#include "tools/sensors-bio-sim/phone/KernelCall.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"

namespace simulator {

struct Replay {
    // hrm_sensor, grip_sensor or meta_event.
    std::string device;
    sim::EvemuRecording recording;
};

// The recordings of one run play from one origin, the earliest first record
// of a timed recording; -1 when none has times.
double replayOrigin(const std::vector<Replay>& replays);

struct KernelSetup {
    std::string chip;
    double heart_rate_bpm;
    int flicker_hz;
    // At most one per device; a replayed device gets no synthetic driver.
    std::vector<Replay> replays;
    // The kernel's hrm_debug switch, which lets the module capture PPG.
    bool hrm_debug = false;
    // Keep every frame sent, for recordings().
    bool record = false;
    // What the synthetic drivers' surroundings do.
    sim::Scenario scenario;
};

// A proximity level the PPG kernel sent while the module ran the
// proximity mode.
struct ProximityReading {
    int64_t time_ns;
    int32_t level;
};

class KernelDrivers {
public:
    KernelDrivers(const KernelSetup& setup, SampleWrites& writes);
    ~KernelDrivers();
    KernelDrivers(const KernelDrivers&) = delete;
    KernelDrivers& operator=(const KernelDrivers&) = delete;

    // Before the module is loaded: each ioctl it makes on the phone's nodes
    // (its writes are seen where it makes them, ModuleWrites.h).
    void traceTo(std::function<void(const KernelCall&)> sink);
    // The handles the service has enabled; LED IR and RED ride on the raw
    // PPG frames only while enabled.
    void setEnabled(const std::set<int>& handles);
    // Plays the recordings, once the service has activated its sensors:
    // their samples, while the phone answers the module's flushes itself.
    void startReplays();
    // Stops the players, while the module still reads what they sent.
    void stopReplays();
    bool hasReplays() const { return !setup.replays.empty(); }
    bool replaysFinished() const;
    bool replays(const std::string& device) const;

    const std::string& testbedRoot() { return phone.testbed().root(); }
    // The kernel's writable files: the path on the phone by the real path
    // of its stand-in.
    std::map<std::string, std::string> controlFiles();
    int32_t proximityThreshold() const { return prox_threshold; }
    std::vector<ProximityReading> proximityReadings() const;
    // What each input device was sent, those that were sent anything, with
    // the device's description and its axes' values at the start, less the
    // frames the kernel threw away. Each ends with its last frame whose
    // samples all came, `delivered` giving the samples that came for each
    // handle: a replay then gives the run's samples, not those that were
    // still on their way at its end.
    std::vector<sim::EvemuRecording> recordings(const std::map<int, long>& delivered) const;
    // Per input device, the frames of which the kernel threw records away
    // because the module had left its buffer full.
    std::map<std::string, uint64_t> droppedSamples();

private:
    // A frame that carried samples, while the kernel may still drop it.
    struct SentSample {
        int64_t time_ns;
        std::vector<int> handles;
    };

    void observeHrm(const std::vector<sim::Event>& frame, uint64_t number, int64_t now);
    void observeGrip(const std::vector<sim::Event>& frame, uint64_t number, int64_t now);
    void remember(const sim::InputDevice& device, uint64_t number, int64_t now,
                  std::vector<int> handles);
    void observeDrop(const sim::InputDevice& device, uint64_t number);
    void observeWrite(const std::string& path, const std::string& bytes);
    void observeIoctl(const std::string& dev_path, unsigned long request);
    void keep(const sim::InputDevice& device, const std::vector<sim::Event>& frame, uint64_t number,
              int64_t now, const std::vector<int>& served);
    sim::InputDevice& device(const std::string& name);
    double periodSeconds(const std::string& device) const;

    const KernelSetup setup;
    SampleWrites& writes;
    const int32_t prox_threshold;
    // What the module last wrote to the enable files, as the kernel saw it.
    std::atomic<int> hrm_mode{0};
    std::atomic<bool> grip_enabled{false};
    mutable std::mutex mutex;  // the rest, written by the kernel's threads
    std::set<int> enabled;
    int32_t last_level = 0;   // the module keeps each axis value between frames
    int last_prox_state = 0;  // none yet
    std::vector<ProximityReading> prox_readings;
    // While recording, each device's description (without frames) and the
    // frames it sent, each with its number and the handles it wrote a
    // sample for.
    std::map<std::string, sim::EvemuRecording> described;
    struct KeptFrame {
        uint64_t number;
        std::vector<int> served;
        sim::EvemuRecording::Frame frame;
    };
    std::map<std::string, std::vector<KeptFrame>> frames_kept;
    // The frames of each device the kernel threw away, while recording.
    std::map<std::string, std::set<uint64_t>> frames_dropped;
    // The grip axis when the module first reads it.
    int32_t grip_start = 0;
    // What the module last wrote to each device's poll_delay.
    std::map<std::string, int64_t> period_ns;
    // By device name and frame number.
    std::map<std::string, std::map<uint64_t, SentSample>> droppable;
    std::function<void(const KernelCall&)> trace;
    // Declared after what the observers use and before what feeds the phone,
    // so the feeders stop first and the observers' state goes last.
    sim::Phone phone;
    sim::PpgSignal signal;
    std::unique_ptr<sim::HrmKernel> hrm_kernel;
    std::unique_ptr<sim::GripKernel> grip_kernel;
    std::vector<std::unique_ptr<sim::EvemuPlayer>> players;
};

}  // namespace simulator

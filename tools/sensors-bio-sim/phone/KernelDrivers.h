// The kernel drivers at work on the simulated phone (sim::Phone) during a
// run: synthetic ones that behave like the real drivers (a pulse on the PPG
// front end, room light, a finger on the window, a hand on the grip
// electrodes), or recordings played in their place (ReplayPlayers). They
// note when each sample was written and for whom (sim::ServedHandles), what
// the kernel dropped of it (FrameDrops), and, on request, every frame for a
// recording (FrameRecorder) and every call the module makes into the
// kernel.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/GripKernel.h"
#include "sim/HrmKernel.h"
#include "sim/Phone.h"
#include "sim/PpgSignal.h"
#include "sim/ServedHandles.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"
#include "tools/sensors-bio-sim/phone/FrameDrops.h"
#include "tools/sensors-bio-sim/phone/FrameRecorder.h"
#include "tools/sensors-bio-sim/phone/KernelCall.h"
#include "tools/sensors-bio-sim/phone/ReplayPlayers.h"

namespace simulator {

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
    // (its writes are seen where it makes them, SysfsWriteWatch.h).
    void traceTo(std::function<void(const KernelCall&)> sink);
    // The handles the service has enabled; LED IR and RED ride on the raw
    // PPG frames only while enabled.
    void setEnabled(const std::set<int>& handles);
    // Plays the recordings, once the service has activated its sensors:
    // their samples, while the phone answers the module's flushes itself.
    void startReplays();
    // Stops the players, while the module still reads what they sent.
    void stopReplays() { players.stop(); }
    bool hasReplays() const { return players.any(); }
    bool replaysFinished() const { return players.finished(); }
    bool replays(const std::string& device) const { return players.plays(device); }

    const std::string& testbedRoot() { return phone.testbed().root(); }
    // The kernel's writable files: the path on the phone by the real path
    // of its stand-in.
    std::map<std::string, std::string> controlFiles();
    int32_t proximityThreshold() const { return prox_threshold; }
    std::vector<ProximityReading> proximityReadings() const;
    // With record set: FrameRecorder::recordings, `delivered` giving the
    // samples that came for each handle.
    std::vector<sim::InputRecording> recordings(const std::map<int, long>& delivered) const;
    // Per input device, what the kernel threw away because the module had
    // left its buffer full.
    std::map<std::string, KernelDrops> kernelDrops();

private:
    void observeHrm(const std::vector<sim::Event>& frame, uint64_t number, int64_t now);
    void observeGrip(const std::vector<sim::Event>& frame, uint64_t number, int64_t now);
    void observeWrite(const std::string& path, const std::string& bytes);
    void observeIoctl(const std::string& dev_path, unsigned long request);
    void keep(const sim::InputDevice& device, const std::vector<sim::Event>& frame, uint64_t number,
              int64_t now, const std::vector<int>& served);
    double periodSeconds(const std::string& device) const;
    void noteLight(const std::vector<sim::Event>& frame, int64_t now);
    void noteGripState(const std::vector<sim::Event>& frame, int64_t now);
    void holdAxes();

    const KernelSetup setup;
    SampleWrites& writes;
    const int32_t prox_threshold;
    mutable std::mutex mutex;  // the rest, written by the kernel's threads
    // What the module last wrote to the enable files, as the kernel saw it.
    sim::HrmServedHandles hrm_served;
    // The synthetic driver's mode writes that hrm_served has taken.
    uint64_t hrm_mode_writes = 0;
    bool grip_enabled = false;
    std::set<int> enabled;
    std::vector<ProximityReading> prox_readings;
    // The axes' current values that events show: the ADI chip's ambient
    // channels, and the grip's state.
    bool ambient_from_channels;
    int32_t ambient_channels[2] = {};  // channels 3 and 7
    int32_t grip_state = 0;
    FrameRecorder recorder;
    FrameDrops drops;
    // What the module last wrote to each device's poll_delay.
    std::map<std::string, int64_t> period_ns;
    std::function<void(const KernelCall&)> trace;
    // Declared after what the observers use and before what feeds the phone,
    // so the feeders stop first and the observers' state goes last.
    sim::Phone phone;
    sim::PpgSignal signal;
    std::unique_ptr<sim::HrmKernel> hrm_kernel;
    std::unique_ptr<sim::GripKernel> grip_kernel;
    ReplayPlayers players;
};

}  // namespace simulator

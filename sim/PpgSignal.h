// What the PPG front end on the back of the phone sees, as a scenario has
// it: a resting fingertip's pulse wave with breathing in it, room light
// that flickers, saturates the photodiode when bright and now and then
// fails to be read, and a finger that comes and goes over the window.
#pragma once

#include <stdint.h>

#include <chrono>
#include <random>
#include <string>

#include "HrmKernel.h"
#include "PpgChip.h"
#include "Scenario.h"
#include "drivers/base/sensor_constants.h"

namespace sim {

// Ambient status codes the kernel puts in rel[1] of an ambient sample.
enum AmbientStatus : int32_t {
    kAmbientOk = 0,
    kAmbientFlickerReady = F_MEASURE_FLICKER,  // a flicker measurement waits in /dev/max_hrm
    kAmbientPhotoWellFull = F_ERR_PWELL,
    kAmbientI2cError = F_ERR_I2C,
};

struct PpgSignalConfig {
    // Until the scenario sets another.
    double heart_rate_bpm = 72.0;
    std::string chip = "MAX86907";
    unsigned seed = 1;
};

class PpgSignal {
public:
    // Without a scenario, the conditions stay as they start: the config's
    // heart rate, a finger on the window, steady room light flickering at
    // flicker_hz, nothing near the proximity window.
    explicit PpgSignal(const PpgSignalConfig& config, Scenario scenario = Scenario(),
                       int flicker_hz = 100);

    // The sample of mode 1..6 (the values written to "enable") at t seconds
    // into the scenario. Called with rising t by one thread.
    HrmSample sample(int mode, double t);
    // For HrmKernel: samples taken at the moment the kernel asks, timed from
    // the signal's construction, so the pulse keeps its rate however the
    // kernel's pacing drifts.
    SampleSource source();
    // What the scenario has made of the surroundings t seconds in.
    Conditions conditions(double t) const;
    // Seconds since construction, the scenario's clock.
    double secondsNow() const;

    // Pulse-wave sums of the IR and red LEDs at t seconds.
    int32_t irSum(double t);
    int32_t redSum(double t);

private:
    // The pulse at t, its phase carried on from the call before at the
    // heart rate of the moment.
    double pulse(double t);
    double noise(double sigma);
    HrmSample ambientSample(double t);

    PpgSignalConfig config;
    const Scenario scenario;
    Conditions start;
    int32_t prox_threshold;
    std::mt19937 random;
    double phase = 0.0;
    double phase_time = 0.0;
    long last_flicker_second = -1;
    long last_light_errors = 0;
    std::chrono::steady_clock::time_point started;
};

}  // namespace sim

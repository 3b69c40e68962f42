// What the PPG front end on the back of the phone sees: a resting
// fingertip's pulse wave with breathing in it, room light that flickers and
// now and then saturates the photodiode, and a finger that comes and goes
// over the sensor window.
#pragma once

#include <stdint.h>

#include <chrono>
#include <random>
#include <string>

#include "HrmKernel.h"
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
    double heart_rate_bpm = 72.0;
    std::string chip = "MAX86907";
    unsigned seed = 1;
};

class PpgSignal {
public:
    explicit PpgSignal(const PpgSignalConfig& config);

    // The sample of mode 1..6 (the values written to "enable") at t seconds
    // after the mode started. Called with rising t by one thread.
    HrmSample sample(int mode, double t);
    // For HrmKernel: samples taken at the moment the kernel asks, so the
    // pulse keeps its rate however the kernel's pacing drifts.
    SampleSource source();

    // The proximity level at which the chip's driver counts a finger.
    static int32_t proxThreshold(const std::string& chip);

    // Pulse-wave sums of the IR and red LEDs at t seconds.
    int32_t irSum(double t);
    int32_t redSum(double t);

private:
    double pulse(double t) const;
    double noise(double sigma);
    HrmSample ambientSample(double t);

    PpgSignalConfig config;
    int32_t prox_threshold;
    std::mt19937 random;
    long last_flicker_second = -1;
    long last_glitch_slot = -1;
    std::chrono::steady_clock::time_point mode_started;
};

}  // namespace sim

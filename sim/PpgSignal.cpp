#include "PpgSignal.h"

#include <math.h>

#include <algorithm>

namespace sim {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Beat-to-beat variation: the rate swings by 1 % over ten seconds, so any
// few-second window still averages close to the configured rate.
constexpr double kRateSwing = 0.01;
constexpr double kRateSwingHz = 0.1;
constexpr double kBreathingHz = 0.25;

struct Led {
    double dc;
    double pulse_depth;
    double breathing_depth;
};
constexpr Led kIr = {160000.0, 3000.0, 800.0};
constexpr Led kRed = {118000.0, 1800.0, 500.0};
constexpr double kLedNoise = 40.0;
constexpr double kStrayLight = 2000.0;

constexpr double kRoomLight = 420.0;
constexpr double kSaturatingLight = 60000.0;
constexpr int32_t kFineChannelFull = 16383;

}  // namespace

PpgSignal::PpgSignal(const PpgSignalConfig& config, Scenario scenario, int flicker_hz)
    : config(config),
      scenario(std::move(scenario)),
      prox_threshold(PpgChip::named(config.chip).prox_threshold),
      random(config.seed),
      started(std::chrono::steady_clock::now()) {
    start.heart_rate_bpm = config.heart_rate_bpm;
    start.flicker_hz = flicker_hz;
}

Conditions PpgSignal::conditions(double t) const {
    return scenario.at(t, start);
}

double PpgSignal::secondsNow() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Systolic peak, then the smaller diastolic wave, over one beat.
double PpgSignal::pulse(double t) {
    if (t > phase_time) {
        const double beats_per_second = conditions(t).heart_rate_bpm / 60.0;
        phase += beats_per_second * (1.0 + kRateSwing * sin(kTwoPi * kRateSwingHz * t)) *
                 (t - phase_time);
        phase_time = t;
    }
    const double in_beat = phase - floor(phase);
    const double systolic = (in_beat - 0.18) / 0.07;
    const double diastolic = (in_beat - 0.48) / 0.09;
    return exp(-systolic * systolic) + 0.35 * exp(-diastolic * diastolic);
}

double PpgSignal::noise(double sigma) {
    return std::normal_distribution<double>(0.0, sigma)(random);
}

// More blood in the tissue absorbs more light: the sums dip with each beat.
int32_t PpgSignal::irSum(double t) {
    const double breathing = sin(kTwoPi * kBreathingHz * t);
    return static_cast<int32_t>(kIr.dc + kIr.breathing_depth * breathing -
                                kIr.pulse_depth * pulse(t) + noise(kLedNoise));
}

int32_t PpgSignal::redSum(double t) {
    const double breathing = sin(kTwoPi * kBreathingHz * t);
    return static_cast<int32_t>(kRed.dc + kRed.breathing_depth * breathing -
                                kRed.pulse_depth * pulse(t) + noise(kLedNoise));
}

// Room light that swings a little: a flicker measurement is ready once a
// second, light from kSaturatingLight on fills the photo well, and each
// light error of the scenario fails one sample.
HrmSample PpgSignal::ambientSample(double t) {
    HrmSample sample;
    const Conditions now = conditions(t);
    const bool saturated = now.light_lux >= kSaturatingLight;
    const double level =
        saturated ? now.light_lux
                  : std::max(0.0, now.light_lux * (1.0 + sin(kTwoPi * 0.2 * t) / 7.0) + noise(5.0));
    const int32_t light = static_cast<int32_t>(level);
    sample.rel[0] = light;
    sample.abs[3] = light;
    sample.abs[7] = std::min(light, kFineChannelFull);

    int32_t status = kAmbientOk;
    const long flicker_second = t >= 0.5 ? static_cast<long>(floor(t - 0.5)) : -1;
    if (now.light_errors > last_light_errors) {
        status = kAmbientI2cError;
    } else if (saturated) {
        status = kAmbientPhotoWellFull;
    } else if (flicker_second > last_flicker_second) {
        status = kAmbientFlickerReady;
    }
    last_light_errors = now.light_errors;
    last_flicker_second = flicker_second;
    sample.rel[1] = status;
    return sample;
}

HrmSample PpgSignal::sample(int mode, double t) {
    HrmSample sample;
    switch (mode) {
        case 2:
            return ambientSample(t);
        case 3: {
            const double level = prox_threshold * (conditions(t).near ? 1.6 : 0.25);
            sample.rel[0] = static_cast<int32_t>(level + noise(0.02 * level));
            return sample;
        }
        default:
            break;
    }
    // Without a fingertip the photodiodes see only the LEDs' stray light.
    const bool finger = conditions(t).finger;
    sample.rel[0] = finger ? irSum(t) : static_cast<int32_t>(kStrayLight + noise(kLedNoise));
    sample.rel[1] = finger ? redSum(t) : static_cast<int32_t>(kStrayLight + noise(kLedNoise));
    sample.rel[2] = static_cast<int32_t>(kRoomLight + noise(5.0));
    // Four photodiodes per LED share the light unevenly; the ADI chip
    // reports them as RED 1..4, then IR 1..4.
    static const double kShares[4] = {0.27, 0.25, 0.25, 0.23};
    for (int i = 0; i < 4; ++i) {
        sample.abs[i] = static_cast<int32_t>(sample.rel[1] * kShares[i]);
        sample.abs[i + 4] = static_cast<int32_t>(sample.rel[0] * kShares[i]);
    }
    return sample;
}

SampleSource PpgSignal::source() {
    return [this](int mode, uint64_t) { return sample(mode, secondsNow()); };
}

}  // namespace sim

// The pulse rate in a PPG stream, as a heart-rate app computes it.
#pragma once

#include <stdint.h>

#include <vector>

namespace simulator {

struct PpgPoint {
    int64_t timestamp_ns;
    float value;
};

// What the pulse wave shows of the heart, and where the stream shows it.
struct Pulse {
    // Beats per minute; negative when fewer than kMinimumSeconds carry a
    // pulse or the beats do not bear a rate out.
    double bpm = -1.0;
    // Each window of about 5 s has a rate of its own: bpm is their mean,
    // weighed by the pulse each holds, between the lowest and the highest.
    double lowest_bpm = -1.0;
    double highest_bpm = -1.0;
    // The troughs of the pulse wave (more blood absorbs more light), at
    // least 0.7 beat periods apart; empty without a rate.
    std::vector<int64_t> beats;
    // How long the stream carries a steady pulse.
    double seconds = 0.0;
};

// The pulse in samples in time order, from the stretches that carry one
// alone. The stream is cut at holes, at steps of its level larger than the
// pulse's swing (a finger placed or lifted, a light switched) and at
// saturated samples; a stretch carries a pulse when, band-passed to 30 to
// 220 bpm, it swings far above the photodiode's noise. The rate of each
// window of about 5 s is the shortest lag, about 0.27 s to 2 s, at which its
// stretches repeat themselves (correlation 0.5 or more); it holds only when
// the beats' own median interval agrees with it.
Pulse findPulse(const std::vector<PpgPoint>& samples);

constexpr double kMinimumSeconds = 2.5;

}  // namespace simulator

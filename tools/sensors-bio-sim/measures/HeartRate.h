// The pulse rate in a PPG stream, as a heart-rate app computes it.
#pragma once

#include <stdint.h>

#include <vector>

namespace simulator {

struct PpgPoint {
    int64_t timestamp_ns;
    float value;
};

// Beats per minute from at least kMinimumSeconds of samples in time order,
// found as the strongest period between 0.27 s and 2 s (30 to 220 bpm) of
// the detrended signal; a negative value when there is too little signal.
double estimateHeartRate(const std::vector<PpgPoint>& samples);

constexpr double kMinimumSeconds = 2.5;

// The beats in the same stream, as the times of the pulse wave's troughs
// (more blood absorbs more light), at most one per 0.7 beat periods of
// bpm; empty without an estimate.
std::vector<int64_t> detectBeats(const std::vector<PpgPoint>& samples, double bpm);

}  // namespace simulator

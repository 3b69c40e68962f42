#include "tools/sensors-bio-sim/measures/HeartRate.h"

#include <math.h>

#include <algorithm>

namespace simulator {

namespace {

constexpr double kGridHz = 100.0;
constexpr double kShortestBeatS = 60.0 / 220.0;
constexpr double kLongestBeatS = 60.0 / 30.0;

// The samples on an even 100 Hz grid, by linear interpolation.
std::vector<double> resample(const std::vector<PpgPoint>& samples) {
    std::vector<double> grid;
    const double start = static_cast<double>(samples.front().timestamp_ns);
    const double end = static_cast<double>(samples.back().timestamp_ns);
    size_t next = 1;
    for (double t = start; t <= end; t += 1e9 / kGridHz) {
        while (next < samples.size() - 1 && static_cast<double>(samples[next].timestamp_ns) < t)
            ++next;
        const PpgPoint& a = samples[next - 1];
        const PpgPoint& b = samples[next];
        const double span = static_cast<double>(b.timestamp_ns - a.timestamp_ns);
        const double f = span > 0 ? (t - static_cast<double>(a.timestamp_ns)) / span : 0.0;
        grid.push_back(a.value + f * (b.value - a.value));
    }
    return grid;
}

// Removes what is slower than a beat (baseline, breathing) with a moving
// average one longest beat wide.
std::vector<double> detrend(const std::vector<double>& x) {
    const int half = static_cast<int>(kLongestBeatS * kGridHz / 2);
    const int n = static_cast<int>(x.size());
    std::vector<double> prefix(x.size() + 1, 0.0);
    for (int i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + x[i];
    std::vector<double> out(x.size());
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - half);
        const int hi = std::min(n, i + half + 1);
        out[i] = x[i] - (prefix[hi] - prefix[lo]) / (hi - lo);
    }
    return out;
}

// Autocorrelation divided by the whole length, so longer lags weigh less and
// the first beat period wins over its multiples.
double autocorrelation(const std::vector<double>& x, int lag) {
    double sum = 0.0;
    for (size_t i = static_cast<size_t>(lag); i < x.size(); ++i) sum += x[i] * x[i - lag];
    return sum / static_cast<double>(x.size());
}

}  // namespace

std::vector<int64_t> detectBeats(const std::vector<PpgPoint>& samples, double bpm) {
    std::vector<int64_t> beats;
    if (bpm <= 0 || samples.size() < 2) return beats;
    const std::vector<double> x = detrend(resample(samples));
    const double start = static_cast<double>(samples.front().timestamp_ns);
    const int gap = std::max(1, static_cast<int>(0.7 * 60.0 / bpm * kGridHz));
    const int n = static_cast<int>(x.size());
    int last = -gap;
    for (int i = 1; i + 1 < n; ++i) {
        // A trough: the lowest point within half a gap on either side.
        if (x[i] >= 0 || i - last < gap) continue;
        bool lowest = true;
        for (int j = std::max(0, i - gap / 2); j <= std::min(n - 1, i + gap / 2) && lowest; ++j)
            lowest = x[j] >= x[i];
        if (!lowest) continue;
        beats.push_back(static_cast<int64_t>(start + i * 1e9 / kGridHz));
        last = i;
    }
    return beats;
}

double estimateHeartRate(const std::vector<PpgPoint>& samples) {
    if (samples.size() < 2) return -1.0;
    const double seconds =
        static_cast<double>(samples.back().timestamp_ns - samples.front().timestamp_ns) / 1e9;
    if (seconds < kMinimumSeconds) return -1.0;

    const std::vector<double> x = detrend(resample(samples));
    const int shortest = static_cast<int>(floor(kShortestBeatS * kGridHz));
    const int longest =
        std::min(static_cast<int>(ceil(kLongestBeatS * kGridHz)), static_cast<int>(x.size()) / 2);
    if (longest <= shortest + 1) return -1.0;

    std::vector<double> r(static_cast<size_t>(longest) + 2, 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag) r[lag] = autocorrelation(x, lag);
    int best = -1;
    for (int lag = shortest; lag <= longest; ++lag) {
        const bool peak = r[lag] > r[lag - 1] && r[lag] >= r[lag + 1];
        if (peak && r[lag] > 0 && (best < 0 || r[lag] > r[best])) best = lag;
    }
    if (best < 0) return -1.0;
    // The parabola through the peak and its neighbours places it between grid steps.
    const double denominator = r[best - 1] - 2 * r[best] + r[best + 1];
    const double shift = denominator != 0 ? 0.5 * (r[best - 1] - r[best + 1]) / denominator : 0.0;
    return 60.0 * kGridHz / (best + shift);
}

}  // namespace simulator

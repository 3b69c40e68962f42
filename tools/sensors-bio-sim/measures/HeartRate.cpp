#include "tools/sensors-bio-sim/measures/HeartRate.h"

#include <math.h>

#include <algorithm>

namespace simulator {

namespace {

constexpr double kGridHz = 100.0;
constexpr double kShortestBeatS = 60.0 / 220.0;
constexpr double kLongestBeatS = 60.0 / 30.0;
// Around a step or saturation: a sample taken while the level moved holds
// some of either side.
constexpr int64_t kGuardNs = 100000000;
// Shorter stretches hold no beat with its neighbourhood.
constexpr double kShortestStretchS = 2 * kShortestBeatS;
// A fingertip's pulse swings tens of times the photodiode's noise; band-
// passed noise alone swings about as much as the noise.
constexpr double kLeastSwingToNoise = 8.0;
// A pulse repeats itself at a correlation near 1; what else swings above
// the noise (a drift, what a step left) seldom reaches 0.5.
constexpr double kLeastCorrelation = 0.5;
constexpr double kLeastPairsS = 0.5;
// Long enough for a 30 bpm pulse to repeat itself, short enough to follow
// a pulse that climbs.
constexpr double kWindowS = 5.0;
// How far the beats' median interval may stray from the period found.
constexpr double kIntervalTolerance = 0.2;

struct Range {
    size_t begin, end;  // samples [begin, end)
};

double seconds(int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

double quantile(std::vector<double> values, double q) {
    const auto at = values.begin() + static_cast<long>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The usual time between samples, in seconds.
double usualInterval(const std::vector<PpgPoint>& samples) {
    std::vector<double> gaps;
    for (size_t i = 1; i < samples.size(); ++i)
        gaps.push_back(seconds(samples[i].timestamp_ns - samples[i - 1].timestamp_ns));
    return std::max(quantile(gaps, 0.5), 1e-6);
}

// The runs between holes: more than three usual intervals without a sample.
std::vector<Range> holeFreeRuns(const std::vector<PpgPoint>& samples, double interval) {
    std::vector<Range> runs;
    size_t begin = 0;
    for (size_t i = 1; i <= samples.size(); ++i) {
        if (i == samples.size() ||
            seconds(samples[i].timestamp_ns - samples[i - 1].timestamp_ns) > 3 * interval) {
            runs.push_back({begin, i});
            begin = i;
        }
    }
    return runs;
}

struct Level {
    double median;
    double low, high;  // 10th and 90th percentile: a ramp or a spike barely moves them
    size_t samples;

    double swing() const { return high - low; }
    // Within a swing of the pulse's usual excursions.
    bool holds(double value) const { return value >= low - swing() && value <= high + swing(); }
};

Level levelOf(const std::vector<PpgPoint>& samples, size_t begin, size_t end) {
    std::vector<double> values;
    for (size_t i = begin; i < end; ++i) values.push_back(samples[i].value);
    return {quantile(values, 0.5), quantile(values, 0.1), quantile(values, 0.9), end - begin};
}

// Marks the samples within kGuardNs of the times [first_ns, last_ns].
void markAround(const std::vector<PpgPoint>& samples, int64_t first_ns, int64_t last_ns,
                std::vector<bool>* unsteady) {
    const auto time = [](const PpgPoint& p, int64_t ns) { return p.timestamp_ns < ns; };
    const auto from = std::lower_bound(samples.begin(), samples.end(), first_ns - kGuardNs, time);
    const auto to = std::lower_bound(from, samples.end(), last_ns + kGuardNs + 1, time);
    std::fill(unsteady->begin() + (from - samples.begin()),
              unsteady->begin() + (to - samples.begin()), true);
}

struct StepTest {
    size_t at;  // the first sample after
    Level before, after;
    double change;  // of the median, in swings
};

// Cuts a run where its level changes by more than the swing on either side,
// each side a longest beat long so that it holds a whole beat; a pulse,
// breathing or noise moves the median of a beat by far less than that. A
// side cut short by the run's end may hold a trough alone, which lies within
// a swing of the beat's median: there the level must move by two.
void markSteps(const std::vector<PpgPoint>& samples, Range run, double interval,
               std::vector<bool>* unsteady) {
    const size_t window = std::max<size_t>(3, static_cast<size_t>(kLongestBeatS / interval));
    const size_t stride = std::max<size_t>(1, window / 20);
    // From the last sample of the old level to the first of the new, where
    // the strongest test puts them, and on across the samples that neither
    // level holds, as on a ramp: each level as it stands a quarter window
    // away. Where all samples lie on one side, the step is a window away.
    const auto cut = [&](const StepTest& strongest) {
        const size_t from = strongest.at - std::min(strongest.at - run.begin, window / 4);
        const size_t to = std::min(run.end, strongest.at + window / 4);
        size_t first_new = to, old_end = from;
        for (size_t i = from; i < to; ++i) {
            const bool nearer_new = fabs(samples[i].value - strongest.after.median) <
                                    fabs(samples[i].value - strongest.before.median);
            if (nearer_new) first_new = std::min(first_new, i);
            if (!nearer_new) old_end = std::max(old_end, i + 1);
        }
        if (first_new == from || old_end == to) return;
        size_t lo = std::min(first_new, old_end) - 1, hi = std::max(first_new, old_end);
        const size_t old_from = lo - std::min(lo - run.begin, window);
        const size_t old_to = lo - std::min(lo - run.begin, window / 4);
        if (old_to > old_from + 2) {
            const Level old = levelOf(samples, old_from, old_to);
            while (lo > run.begin && !old.holds(samples[lo].value)) --lo;
        }
        const size_t new_from = std::min(run.end, hi + window / 4);
        const size_t new_to = std::min(run.end, hi + window);
        if (new_to > new_from + 2) {
            const Level next = levelOf(samples, new_from, new_to);
            while (hi + 1 < run.end && !next.holds(samples[hi].value)) ++hi;
        }
        markAround(samples, samples[lo].timestamp_ns, samples[hi].timestamp_ns, unsteady);
    };
    bool in_step = false;
    StepTest strongest{};
    for (size_t at = run.begin + 2; at + 2 <= run.end; at += stride) {
        StepTest test{at, levelOf(samples, at - std::min(at - run.begin, window), at),
                      levelOf(samples, at, std::min(run.end, at + window)), 0};
        test.change = fabs(test.after.median - test.before.median) /
                      std::max({test.before.swing(), test.after.swing(), 1e-9});
        const bool whole = test.before.samples == window && test.after.samples == window;
        const bool step = test.change > (whole ? 1 : 2);
        if (step && (!in_step || test.change > strongest.change)) strongest = test;
        if (in_step && !step) cut(strongest);
        in_step = step;
    }
    if (in_step) cut(strongest);
}

// A run of three or more equal samples at the stream's highest or lowest
// value is the ADC's end of scale, not light.
void markSaturation(const std::vector<PpgPoint>& samples, std::vector<bool>* unsteady) {
    const auto [low, high] =
        std::minmax_element(samples.begin(), samples.end(),
                            [](const PpgPoint& a, const PpgPoint& b) { return a.value < b.value; });
    for (const float end : {low->value, high->value}) {
        for (size_t i = 0; i < samples.size();) {
            size_t j = i;
            while (j < samples.size() && samples[j].value == end) ++j;
            if (j - i >= 3)
                markAround(samples, samples[i].timestamp_ns, samples[j - 1].timestamp_ns, unsteady);
            i = std::max(j, i + 1);
        }
    }
}

// The samples [begin, end) on an even grid, by linear interpolation.
std::vector<double> resample(const std::vector<PpgPoint>& samples, Range range) {
    std::vector<double> grid;
    const double start = static_cast<double>(samples[range.begin].timestamp_ns);
    const double end = static_cast<double>(samples[range.end - 1].timestamp_ns);
    size_t next = range.begin + 1;
    for (double t = start; t <= end; t += 1e9 / kGridHz) {
        while (next < range.end - 1 && static_cast<double>(samples[next].timestamp_ns) < t) ++next;
        const PpgPoint& a = samples[next - 1];
        const PpgPoint& b = samples[next];
        const double span = static_cast<double>(b.timestamp_ns - a.timestamp_ns);
        const double f = span > 0 ? (t - static_cast<double>(a.timestamp_ns)) / span : 0.0;
        grid.push_back(a.value + f * (b.value - a.value));
    }
    return grid;
}

// The centred moving average of x over `seconds`, cut at the ends.
std::vector<double> movingAverage(const std::vector<double>& x, double seconds) {
    const int half = static_cast<int>(seconds * kGridHz / 2);
    const int n = static_cast<int>(x.size());
    std::vector<double> prefix(x.size() + 1, 0.0);
    for (int i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + x[i];
    std::vector<double> out(x.size());
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - half);
        const int hi = std::min(n, i + half + 1);
        out[i] = (prefix[hi] - prefix[lo]) / (hi - lo);
    }
    return out;
}

// The heart-rate band: what is slower than the longest beat (baseline,
// breathing) taken away, what is faster than a quarter of the shortest
// (noise) smoothed away.
std::vector<double> bandPassed(const std::vector<double>& x) {
    const std::vector<double> baseline = movingAverage(x, kLongestBeatS);
    std::vector<double> detrended(x.size());
    for (size_t i = 0; i < x.size(); ++i) detrended[i] = x[i] - baseline[i];
    return movingAverage(detrended, kShortestBeatS / 4);
}

// The standard deviation of the samples' white noise, from their second
// differences, which a pulse wave barely moves.
double noiseOf(const std::vector<PpgPoint>& samples, Range range) {
    std::vector<double> second;
    for (size_t i = range.begin + 2; i < range.end; ++i)
        second.push_back(
            fabs(samples[i].value - 2.0 * samples[i - 1].value + samples[i - 2].value));
    return second.empty() ? 0.0 : 1.4826 * quantile(second, 0.5) / sqrt(6.0);
}

// A stretch that carries a pulse, band-passed on the grid.
struct Stretch {
    size_t offset;  // grid steps from the stream's first sample
    std::vector<double> y;
};

std::vector<Stretch> pulseStretches(const std::vector<PpgPoint>& samples) {
    std::vector<Stretch> stretches;
    if (samples.size() < 3) return stretches;
    const double interval = usualInterval(samples);
    const std::vector<Range> runs = holeFreeRuns(samples, interval);
    std::vector<bool> unsteady(samples.size(), false);
    for (const Range& run : runs) markSteps(samples, run, interval, &unsteady);
    markSaturation(samples, &unsteady);
    for (const Range& run : runs) {
        for (size_t begin = run.begin; begin < run.end;) {
            if (unsteady[begin]) {
                ++begin;
                continue;
            }
            size_t end = begin;
            while (end < run.end && !unsteady[end]) ++end;
            const Range range{begin, end};
            begin = end;
            if (seconds(samples[end - 1].timestamp_ns - samples[range.begin].timestamp_ns) <
                kShortestStretchS)
                continue;
            Stretch stretch{static_cast<size_t>(llround(seconds(samples[range.begin].timestamp_ns -
                                                                samples.front().timestamp_ns) *
                                                        kGridHz)),
                            bandPassed(resample(samples, range))};
            const double swing = quantile(stretch.y, 0.95) - quantile(stretch.y, 0.05);
            if (swing > 0 && swing >= kLeastSwingToNoise * noiseOf(samples, range))
                stretches.push_back(std::move(stretch));
        }
    }
    return stretches;
}

// A window's share of a stretch.
struct Part {
    const double* y;
    size_t size;
};

// The correlation of the parts with themselves `lag` grid steps later,
// over all their pairs; 0 with too few pairs to tell.
double correlation(const std::vector<Part>& parts, int lag) {
    double product = 0, early = 0, late = 0;
    size_t pairs = 0;
    for (const Part& part : parts) {
        for (size_t i = static_cast<size_t>(lag); i < part.size; ++i) {
            product += part.y[i - lag] * part.y[i];
            early += part.y[i - lag] * part.y[i - lag];
            late += part.y[i] * part.y[i];
            ++pairs;
        }
    }
    if (static_cast<double>(pairs) < kLeastPairsS * kGridHz || early <= 0 || late <= 0) return 0;
    return product / sqrt(early * late);
}

// The beat period in grid steps: the shortest lag at which the parts
// repeat themselves, so that a multiple of it never wins; negative if none.
double period(const std::vector<Part>& parts) {
    // A pulse at an end of the band swings a little beyond it.
    const int shortest = static_cast<int>(floor(kShortestBeatS * kGridHz / 1.05));
    const int longest = static_cast<int>(ceil(kLongestBeatS * kGridHz * 1.05));
    std::vector<double> r(static_cast<size_t>(longest) + 2, 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag) r[lag] = correlation(parts, lag);
    for (int lag = shortest; lag <= longest; ++lag) {
        if (r[lag] < kLeastCorrelation || r[lag] <= r[lag - 1] || r[lag] < r[lag + 1]) continue;
        // The parabola through the peak and its neighbours places it between grid steps.
        const double denominator = r[lag - 1] - 2 * r[lag] + r[lag + 1];
        const double shift = denominator != 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / denominator : 0.0;
        return lag + shift;
    }
    return -1.0;
}

// The stream in windows of about kWindowS, each with the period its
// stretches show (negative for none) and how long they carry a pulse.
struct Windows {
    size_t length;  // grid steps
    std::vector<double> periods;
    std::vector<double> seconds;

    double periodAt(size_t step) const {
        return periods[std::min(step / length, periods.size() - 1)];
    }
};

Windows windows(const std::vector<Stretch>& stretches) {
    const Stretch& last = stretches.back();
    const size_t steps = last.offset + last.y.size();
    const size_t count = std::max<size_t>(
        1, static_cast<size_t>(llround(static_cast<double>(steps) / kGridHz / kWindowS)));
    Windows out{(steps + count - 1) / count, {}, {}};
    for (size_t w = 0; w < count; ++w) {
        const size_t begin = w * out.length;
        const size_t end = w + 1 == count ? steps : begin + out.length;
        std::vector<Part> parts;
        double seconds = 0;
        for (const Stretch& s : stretches) {
            const size_t from = std::max(begin, s.offset),
                         to = std::min(end, s.offset + s.y.size());
            if (from >= to) continue;
            parts.push_back({s.y.data() + (from - s.offset), to - from});
            seconds += static_cast<double>(to - from) / kGridHz;
        }
        out.periods.push_back(period(parts));
        out.seconds.push_back(seconds);
    }
    return out;
}

// Troughs at least 0.7 periods of their window apart, each the lowest point
// within half that on either side, all inside its stretch; none in a window
// without a period.
std::vector<size_t> troughs(const Stretch& s, const Windows& w) {
    std::vector<size_t> found;
    const long n = static_cast<long>(s.y.size());
    for (long i = 0; i < n; ++i) {
        const double steps = w.periodAt(s.offset + static_cast<size_t>(i));
        if (steps <= 0) continue;
        const long gap = std::max(2L, static_cast<long>(0.7 * steps));
        if (i < gap / 2 || i + gap / 2 >= n || s.y[i] >= 0 ||
            (!found.empty() && i - static_cast<long>(found.back()) < gap))
            continue;
        bool lowest = true;
        for (long j = i - gap / 2; j <= i + gap / 2 && lowest; ++j) lowest = s.y[j] >= s.y[i];
        if (lowest) found.push_back(static_cast<size_t>(i));
    }
    return found;
}

}  // namespace

Pulse findPulse(const std::vector<PpgPoint>& samples) {
    Pulse pulse;
    const std::vector<Stretch> stretches = pulseStretches(samples);
    for (const Stretch& s : stretches) pulse.seconds += static_cast<double>(s.y.size()) / kGridHz;
    if (pulse.seconds < kMinimumSeconds) return pulse;
    const Windows w = windows(stretches);

    // The rate: the mean of the windows' rates, each window weighing as long
    // as it carries a pulse, as the beats over the time they took.
    double lowest = 0, highest = 0, sum = 0, weight = 0;
    for (size_t i = 0; i < w.periods.size(); ++i) {
        if (w.periods[i] <= 0) continue;
        const double bpm = 60.0 * kGridHz / w.periods[i];
        lowest = weight > 0 ? std::min(lowest, bpm) : bpm;
        highest = weight > 0 ? std::max(highest, bpm) : bpm;
        sum += bpm * w.seconds[i];
        weight += w.seconds[i];
    }
    if (weight <= 0) return pulse;

    std::vector<int64_t> beats;
    std::vector<double> intervals;  // in periods of their window
    for (const Stretch& s : stretches) {
        const std::vector<size_t> at = troughs(s, w);
        for (size_t i = 0; i < at.size(); ++i) {
            beats.push_back(
                samples.front().timestamp_ns +
                static_cast<int64_t>(static_cast<double>(s.offset + at[i]) * 1e9 / kGridHz));
            if (i > 0)
                intervals.push_back(static_cast<double>(at[i] - at[i - 1]) /
                                    w.periodAt(s.offset + at[i]));
        }
    }
    // A rate that the beats do not bear out is not told.
    if (!intervals.empty() && fabs(quantile(intervals, 0.5) - 1) > kIntervalTolerance) return pulse;
    pulse.bpm = sum / weight;
    pulse.lowest_bpm = lowest;
    pulse.highest_bpm = highest;
    pulse.beats = std::move(beats);
    return pulse;
}

}  // namespace simulator

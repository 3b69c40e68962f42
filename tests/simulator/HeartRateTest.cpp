// The heart rate and the beats found in the raw PPG stream.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/PpgSignal.h"
#include "tools/sensors-bio-sim/measures/HeartRate.h"

namespace {

constexpr double kStartS = 5.0;

// What a finger, a lamp or the ADC makes of the pulse's sample at t s.
using Change = std::function<double(double t, double value)>;

std::vector<simulator::PpgPoint> pulseWave(double bpm, double seconds, double rate_hz,
                                           const Change& change = nullptr) {
    sim::PpgSignal signal({bpm, "MAX86907", 3});
    std::vector<simulator::PpgPoint> points;
    for (int i = 0; i < static_cast<int>(seconds * rate_hz); ++i) {
        const double t = i / rate_hz;
        const double value = signal.irSum(t);
        points.push_back({static_cast<int64_t>((kStartS + t) * 1e9),
                          static_cast<float>(change ? change(t, value) : value)});
    }
    return points;
}

// The simulated signal's rate swings by 1 % and the lag is found on a 10 ms
// grid: 2.5 % holds either at any rate from 30 to 220 bpm.
double tolerance(double bpm) {
    return 0.025 * bpm;
}

TEST(HeartRate, FindsThePulseOfTheSimulatedSignal) {
    const struct {
        double bpm;
        double rate_hz;
    } cases[] = {{30, 100}, {45, 100}, {72, 100}, {72, 50}, {120, 100}, {180, 100}, {220, 100}};
    for (const auto& c : cases) {
        const simulator::Pulse pulse = simulator::findPulse(pulseWave(c.bpm, 6.0, c.rate_hz));
        EXPECT_NEAR(pulse.bpm, c.bpm, tolerance(c.bpm))
            << c.bpm << " bpm at " << c.rate_hz << " Hz";
        EXPECT_NEAR(pulse.seconds, 6.0, 0.05) << c.bpm;
    }
}

TEST(HeartRate, BeatsFallOnePeriodApart) {
    for (double bpm : {50.0, 72.0, 150.0}) {
        const std::vector<int64_t> beats = simulator::findPulse(pulseWave(bpm, 6.0, 100)).beats;
        const double period_ns = 60e9 / bpm;
        // A beat in every full period of the six seconds, and no more.
        EXPECT_GE(beats.size(), static_cast<size_t>(6.0 * bpm / 60.0) - 1) << bpm;
        EXPECT_LE(beats.size(), static_cast<size_t>(6.0 * bpm / 60.0) + 1) << bpm;
        for (size_t i = 1; i < beats.size(); ++i)
            EXPECT_NEAR(beats[i] - beats[i - 1], period_ns, 0.15 * period_ns)
                << bpm << " beat " << i;
    }
}

// A pulse that climbs has the rate of each stretch of about five seconds:
// the median and the range, each stretch's beats at its own period.
TEST(HeartRate, ARateThatClimbsIsFollowed) {
    sim::Scenario scenario;
    std::string error;
    std::istringstream lines("0 heart-rate 60\n10 heart-rate 120\n20 heart-rate 90\n");
    ASSERT_TRUE(sim::Scenario::parse(lines, "climb", &scenario, &error)) << error;
    sim::PpgSignal signal({60, "MAX86907", 3}, scenario);
    std::vector<simulator::PpgPoint> points;
    for (int i = 0; i < 3000; ++i)
        points.push_back({i * 10000000LL, static_cast<float>(signal.irSum(i / 100.0))});
    const simulator::Pulse pulse = simulator::findPulse(points);
    EXPECT_NEAR(pulse.bpm, 90, tolerance(90));
    EXPECT_NEAR(pulse.lowest_bpm, 60, tolerance(60));
    EXPECT_NEAR(pulse.highest_bpm, 120, tolerance(120));
    // 10 + 20 + 15 beats, but for those at the ends.
    EXPECT_GE(pulse.beats.size(), 42u);
    EXPECT_LE(pulse.beats.size(), 45u);
}

// Beats come from the pulse alone: each falls on a trough of the pulse
// that was sent, none where a finger was lifted or a lamp filled the
// photodiode nor at a lamp's steps (2 s and 4 s, a trough 0.2 s away), and
// the rate is the pulse's.
TEST(HeartRate, BeatsComeFromThePulseAlone) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 40.0);
    const auto between = [](double t, double from, double to) { return t >= from && t < to; };
    constexpr double kFullScale = 262143;
    const struct {
        const char* what;
        double bpm;  // 0: no pulse in the stream
        Change change;
        std::vector<std::pair<double, double>> without_pulse;
    } cases[] = {
        {"a finger lifted",
         72,
         [&](double t, double v) { return between(t, 2, 4) ? 2000 + noise(random) : v; },
         {{2, 4}}},
        {"a finger lifted at a fast pulse",
         150,
         [&](double t, double v) { return between(t, 2, 4) ? 2000 + noise(random) : v; },
         {{2, 4}}},
        {"a finger placed at 1 s and lifted at 5 s",
         72,
         [&](double t, double v) { return between(t, 1, 5) ? v : 2000 + noise(random); },
         {{0, 1}, {5, 7}}},
        {"a lamp's light let in",
         72,
         [&](double t, double v) { return between(t, 2, 4) ? v + 30000 : v; },
         {}},
        {"a lamp at twice the pulse's swing",
         72,
         [&](double t, double v) { return between(t, 2, 4) ? v + 6000 : v; },
         {}},
        {"a lamp that fills the photodiode",
         72,
         [&](double t, double v) { return between(t, 2, 4) ? kFullScale : v; },
         {{2, 4}}},
        {"a lamp that brightens for a second until the photodiode is full",
         72,
         [&](double t, double v) {
             return between(t, 1, 4) ? std::min(kFullScale, v + (t - 1.0) * 150000) : v;
         },
         {{1, 4}}},
        {"light steps without a finger",
         0,
         [&](double t, double) { return (between(t, 2, 4) ? 5000 : 2000) + noise(random); },
         {{0, 7}}},
    };
    for (const auto& c : cases) {
        const double bpm = c.bpm > 0 ? c.bpm : 72;
        const std::vector<int64_t> troughs = simulator::findPulse(pulseWave(bpm, 7.0, 100)).beats;
        const simulator::Pulse pulse = simulator::findPulse(pulseWave(bpm, 7.0, 100, c.change));
        if (c.bpm == 0) {
            EXPECT_LT(pulse.bpm, 0) << c.what;
            EXPECT_TRUE(pulse.beats.empty()) << c.what << ": " << pulse.beats.size() << " beats";
            continue;
        }
        EXPECT_NEAR(pulse.bpm, c.bpm, tolerance(c.bpm)) << c.what;
        EXPECT_FALSE(pulse.beats.empty()) << c.what;
        for (int64_t beat : pulse.beats) {
            const double t = beat / 1e9 - kStartS;
            EXPECT_TRUE(
                std::any_of(troughs.begin(), troughs.end(),
                            [&](int64_t trough) { return llabs(trough - beat) <= 50000000; }))
                << c.what << ": a beat at " << t << " s on no trough of the pulse";
            for (const auto& [from, to] : c.without_pulse)
                EXPECT_FALSE(t > from - 0.1 && t < to + 0.1)
                    << c.what << ": a beat at " << t << " s";
        }
    }
}

TEST(HeartRate, TooLittleSignalGivesNoEstimate) {
    EXPECT_LT(simulator::findPulse({}).bpm, 0);
    EXPECT_LT(simulator::findPulse(pulseWave(72, 2.0, 100)).bpm, 0);
    std::vector<simulator::PpgPoint> flat;
    for (int i = 0; i < 500; ++i) flat.push_back({i * 10000000LL, 1000.0f});
    EXPECT_LT(simulator::findPulse(flat).bpm, 0);
}

}  // namespace

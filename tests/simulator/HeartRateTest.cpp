// The heart rate estimated from the raw PPG stream.
#include <vector>

#include <gtest/gtest.h>

#include "sim/PpgSignal.h"
#include "tools/sensors-bio-sim/measures/HeartRate.h"

namespace {

std::vector<simulator::PpgPoint> pulseWave(double bpm, double seconds, double rate_hz) {
    sim::PpgSignal signal({bpm, "MAX86907", 3});
    std::vector<simulator::PpgPoint> points;
    for (int i = 0; i < static_cast<int>(seconds * rate_hz); ++i) {
        const double t = i / rate_hz;
        points.push_back(
            {static_cast<int64_t>(t * 1e9) + 5000000000, static_cast<float>(signal.irSum(t))});
    }
    return points;
}

TEST(HeartRate, FindsThePulseOfTheSimulatedSignal) {
    const struct {
        double bpm;
        double rate_hz;
    } cases[] = {{45, 100}, {72, 100}, {72, 50}, {120, 100}, {180, 100}, {220, 100}};
    for (const auto& c : cases) {
        const double estimate = simulator::estimateHeartRate(pulseWave(c.bpm, 5.0, c.rate_hz));
        EXPECT_NEAR(estimate, c.bpm, 3.0) << c.bpm << " bpm at " << c.rate_hz << " Hz";
    }
}

TEST(HeartRate, BeatsFallOnePeriodApart) {
    for (double bpm : {50.0, 72.0, 150.0}) {
        const std::vector<simulator::PpgPoint> wave = pulseWave(bpm, 6.0, 100);
        const std::vector<int64_t> beats = simulator::detectBeats(wave, bpm);
        const double period_ns = 60e9 / bpm;
        // A beat in every full period of the six seconds, and no more.
        EXPECT_GE(beats.size(), static_cast<size_t>(6.0 * bpm / 60.0) - 1) << bpm;
        EXPECT_LE(beats.size(), static_cast<size_t>(6.0 * bpm / 60.0) + 1) << bpm;
        for (size_t i = 1; i < beats.size(); ++i)
            EXPECT_NEAR(beats[i] - beats[i - 1], period_ns, 0.15 * period_ns)
                << bpm << " beat " << i;
    }
    EXPECT_TRUE(simulator::detectBeats(pulseWave(72, 6.0, 100), -1).empty());
}

TEST(HeartRate, TooLittleSignalGivesNoEstimate) {
    EXPECT_LT(simulator::estimateHeartRate({}), 0);
    EXPECT_LT(simulator::estimateHeartRate(pulseWave(72, 2.0, 100)), 0);
    std::vector<simulator::PpgPoint> flat;
    for (int i = 0; i < 500; ++i) flat.push_back({i * 10000000LL, 1000.0f});
    EXPECT_LT(simulator::estimateHeartRate(flat), 0);
}

}  // namespace

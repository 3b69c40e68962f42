// The PPG front end's signals as the scenario has them.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/PpgSignal.h"
#include "sim/Scenario.h"
#include "tools/sensors-bio-sim/phone/ScenarioFile.h"

namespace {

// The surroundings as the PPG front end sees them.
TEST(PpgSignal, FollowsTheScenario) {
    std::istringstream in("1.0 finger off\n2.0 finger on\n3.0 light 1500\n");
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::Scenario::parse(in, "s", &scenario, &error)) << error;
    sim::PpgSignal signal({72, "MAX86907", 1}, scenario, 100);
    const int32_t threshold = sim::PpgChip::named("MAX86907").prox_threshold;
    // With the finger on, the sums carry the LEDs' light through the tissue;
    // without it only stray light, and nothing is near the window.
    EXPECT_GT(signal.sample(1, 0.5).rel[0], 100000);
    EXPECT_LT(signal.sample(1, 1.5).rel[0], 10000);
    EXPECT_GT(signal.sample(1, 2.5).rel[0], 100000);
    EXPECT_LT(signal.sample(3, 1.5).rel[0], threshold);
    EXPECT_GE(signal.sample(3, 2.5).rel[0], threshold);
    EXPECT_NEAR(signal.sample(2, 2.9).rel[0], 420, 120);
    EXPECT_NEAR(signal.sample(2, 3.1).rel[0], 1500, 400);
}

// The default run's scenario, as the program has it built in.
sim::Scenario defaultScenario() {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(simulator::loadScenario("", &scenario, &error)) << error;
    return scenario;
}

TEST(PpgSignal, AmbientCarriesEveryStatusCode) {
    sim::PpgSignal signal({72, "MAX86907", 1}, defaultScenario());
    std::map<int32_t, int> seen;
    std::vector<double> glitches;
    for (int i = 0; i < 1000; ++i) {
        const double t = i / 100.0;
        const sim::HrmSample sample = signal.sample(2, t);
        ++seen[sample.rel[1]];
        if (sample.rel[1] == sim::kAmbientI2cError) glitches.push_back(t);
    }
    // Once a second from 0.5 s; the one due at 3.5 s gives way to the glitch.
    EXPECT_EQ(seen[sim::kAmbientFlickerReady], 9);
    EXPECT_EQ(seen[sim::kAmbientPhotoWellFull], 40);  // 5.0 s to 5.4 s
    EXPECT_EQ(glitches, std::vector<double>({3.5}));
    EXPECT_GT(seen[sim::kAmbientOk], 900);
}

TEST(PpgSignal, ProximityCrossesTheChipsThreshold) {
    for (const char* chip : {"MAX86907", "MAX86907E", "ADPD143RI", "UNKNOWN"}) {
        sim::PpgSignal signal({72, chip, 1}, defaultScenario());
        const int32_t threshold = sim::PpgChip::named(chip).prox_threshold;
        EXPECT_LT(signal.sample(3, 1.0).rel[0], threshold) << chip;
        EXPECT_GE(signal.sample(3, 3.0).rel[0], threshold) << chip;
    }
}

TEST(PpgSignal, RawSamplesSplitTheSumsOverTheChannels) {
    sim::PpgSignal signal({72, "ADPD143RI", 1});
    const sim::HrmSample sample = signal.sample(1, 0.3);
    int64_t red = 0, ir = 0;
    for (int i = 0; i < 4; ++i) {
        red += sample.abs[i];
        ir += sample.abs[i + 4];
    }
    EXPECT_NEAR(static_cast<double>(red), sample.rel[1], 4);
    EXPECT_NEAR(static_cast<double>(ir), sample.rel[0], 4);
    EXPECT_GT(sample.rel[0], sample.rel[1]);
}

}  // namespace

// Which of the module's sensors each frame of the phone's kernel serves.
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/base/sensor_constants.h"
#include "sim/ServedHandles.h"

namespace {

// Hands frames of input events to the rules that say which sensors they serve, and compares the
// handles returned. HrmServedHandles must be told the mode by enable before served is asked; in
// proximity mode it also remembers the last level between frames, so the order of calls matters
// there. The grip rule is a free function without memory. This frame, two sums and a sync record,
// stands for an ordinary sample in the tests.
const std::vector<sim::Event> kSums = {{EV_REL, 0, 101}, {EV_REL, 4, 7}, {EV_SYN, SYN_REPORT, 0}};

TEST(ServedHandles, EachModeServesItsSensorsAndTheEnabledOnes) {
    const std::set<int> leds = {HANDLE_HRM_LED_IR, HANDLE_HRM_LED_RED};
    const struct {
        int mode;
        std::set<int> enabled;
        std::vector<int> served;
    } cases[] = {
        {MODE_HRM, {}, {HANDLE_BIO}},
        {MODE_HRM, leds, {HANDLE_BIO, HANDLE_HRM_LED_IR, HANDLE_HRM_LED_RED}},
        {MODE_AMBIENT, leds, {HANDLE_BIO_ALC}},
        {MODE_LED_IR, {}, {HANDLE_HRM_LED_IR}},
        {MODE_LED_RED, {}, {HANDLE_HRM_LED_RED}},
        {MODE_LED_IR_RED, {}, {HANDLE_HRM_LED_IR, HANDLE_HRM_LED_RED}},
        {MODE_LED_IR_RED, {HANDLE_BIO}, {HANDLE_BIO, HANDLE_HRM_LED_IR, HANDLE_HRM_LED_RED}},
        {MODE_OFF, {HANDLE_BIO}, {}},
    };
    // In heart-rate mode the bio sensor is served regardless and the LED sensors only if enabled;
    // in the LED modes it is the other way round. Ambient mode ignores the enabled LEDs, and off
    // serves nothing. A new rule for each case keeps one mode from affecting the next.
    for (const auto& c : cases) {
        sim::HrmServedHandles rule(1000);
        rule.enable(c.mode);
        EXPECT_EQ(rule.served(kSums, c.enabled), c.served) << "mode " << c.mode;
    }
}

// The detector reports a level only when it changes sides of the
// threshold, and afresh once the mode is enabled again.
TEST(ServedHandles, ProximityReportsEachCrossingOfTheThreshold) {
    // With the threshold at 1000, 200 is reported as the first level and 300 is silent on the same
    // side. 1000 is a crossing, since the threshold itself counts as near, and 5000 is silent
    // again. Enabling once more forgets the side, so the same 5000 is reported.
    sim::HrmServedHandles rule(1000);
    rule.enable(MODE_PROX);
    const auto level = [](int32_t value) {
        // The first sum carries the level plus one.
        return std::vector<sim::Event>{{EV_REL, 0, value + 1}, {EV_SYN, SYN_REPORT, 0}};
    };
    const std::vector<int> report = {HANDLE_REAR_PROX_DETECT};
    EXPECT_EQ(rule.served(level(200), {}), report);
    // The frame carried 201; the rule has to take the one off again before it compares or returns
    // the level.
    EXPECT_EQ(rule.level(), 200);
    EXPECT_TRUE(rule.served(level(300), {}).empty());
    EXPECT_EQ(rule.served(level(1000), {}), report);
    EXPECT_TRUE(rule.served(level(5000), {}).empty());
    rule.enable(MODE_PROX);
    EXPECT_EQ(rule.served(level(5000), {}), report);
}

// A flush marker travels as a relative event just as a sum does, so the code has to be looked at,
// not only the type. For the grip, the state counts while the sensor is enabled, and a flush
// marker does not count even then.
TEST(ServedHandles, SamplesAreSumsOrAxesAndTheGripsStateWhileEnabled) {
    EXPECT_TRUE(sim::HrmServedHandles::carriesSample(kSums));
    EXPECT_TRUE(sim::HrmServedHandles::carriesSample({{EV_ABS, 3, 9}, {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_FALSE(sim::HrmServedHandles::carriesSample(
        {{EV_REL, HRM_FLUSH_CODE, 3}, {EV_SYN, SYN_REPORT, 0}}));
    const std::vector<sim::Event> state = {{EV_REL, GRIP_STATE_CODE, 1}, {EV_SYN, SYN_REPORT, 0}};
    EXPECT_EQ(sim::gripServedHandles(state, true), std::vector<int>({HANDLE_GRIP}));
    EXPECT_TRUE(sim::gripServedHandles(state, false).empty());
    EXPECT_TRUE(
        sim::gripServedHandles({{EV_REL, GRIP_FLUSH_CODE, 1}, {EV_SYN, SYN_REPORT, 0}}, true)
            .empty());
}

}  // namespace

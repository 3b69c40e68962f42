// The scenario: what the synthetic kernel's surroundings do over time.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/Scenario.h"

namespace {

// Parses timelines from strings and checks what they make of the conditions at chosen times, then
// what parse says about lines it refuses. Scenario::parse fills a scenario from a stream or
// returns false with an error text that starts with the given source name; at then applies the
// steps due by time t to the starting conditions. The bad-line tests put good lines around the bad
// ones, so the line numbers in the messages are checked as well.
TEST(Scenario, TheLatestStepHoldsAndRepeatsRepeat) {
    // The steps are out of time order on purpose: 2.0 stands before 1.5. At 3.0 "finger on" also
    // brings the proximity near, and "proximity far" on the next line undoes it, so of two steps
    // at the same time the later line wins.
    std::istringstream in(
        "# a comment\n"
        "\n"
        "0.0 heart-rate 60\n"
        "2.0 heart-rate 90   # faster\n"
        "1.5 finger off\n"
        "3.0 finger on\n"
        "3.0 proximity far\n"
        "1.0 grip on every 3\n"
        "2.2 grip off every 3\n"
        "0.5 light 800 flicker 120\n"
        "4.0 light 60000\n"
        "1.0 light-error every 2\n");
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::Scenario::parse(in, "test.scenario", &scenario, &error)) << error;
    sim::Conditions start;
    // The start holds until a step replaces it: flicker stays at 100 until 0.5 s, and the light,
    // not set here, has its default of 420. The 72 does not show, since a step at 0.0 already sets
    // 60.
    start.heart_rate_bpm = 72;
    start.flicker_hz = 100;
    const struct {
        double t;
        double bpm;
        bool finger;
        bool near;
        bool grip;
        double lux;
        int flicker;
        long errors;
    } cases[] = {
        {0.0, 60, true, false, false, 420, 100, 0},  {0.5, 60, true, false, false, 800, 120, 0},
        {1.0, 60, true, false, true, 800, 120, 1},   {1.6, 60, false, false, true, 800, 120, 1},
        {2.5, 90, false, false, false, 800, 120, 1}, {3.0, 90, true, false, false, 800, 120, 2},
        {4.5, 90, true, false, true, 60000, 120, 2}, {5.3, 90, true, false, false, 60000, 120, 3},
    };
    // Repeats, traced: grip on at 1.0 and 4.0, off at 2.2 and 5.2, so it is held at 4.5 and free
    // at 5.3. Light errors are counted, not held: those at 1, 3 and 5 s make 3 by 5.3 s. The light
    // step at 4.0 names no flicker and leaves the 120 in place.
    for (const auto& c : cases) {
        const sim::Conditions now = scenario.at(c.t, start);
        EXPECT_EQ(now.heart_rate_bpm, c.bpm) << c.t;
        EXPECT_EQ(now.finger, c.finger) << c.t;
        EXPECT_EQ(now.near, c.near) << c.t;
        EXPECT_EQ(now.grip, c.grip) << c.t;
        EXPECT_EQ(now.light_lux, c.lux) << c.t;
        EXPECT_EQ(now.flicker_hz, c.flicker) << c.t;
        EXPECT_EQ(now.light_errors, c.errors) << c.t;
    }
    // A finger on the window is near the proximity window too.
    std::istringstream finger("1.0 finger on\n");
    ASSERT_TRUE(sim::Scenario::parse(finger, "f", &scenario, &error)) << error;
    EXPECT_FALSE(scenario.at(0.5, sim::Conditions()).near);
    EXPECT_TRUE(scenario.at(1.0, sim::Conditions()).near);
}

TEST(Scenario, BadLineNamesFileLineAndWhatWasExpected) {
    const struct {
        const char* line;
        // The start of the expected error, not the whole of it, so a case may stop where the rest
        // adds nothing.
        const char* message;
    } cases[] = {
        {"1.5 finger maybe", "s:2: expected finger on or finger off: \"1.5 finger maybe\""},
        {"0x10 grip on", "s:2: expected a time in seconds from 0 to 86400, not \"0x10\""},
        {"-1 grip on", "s:2: expected a time in seconds"},
        {"86400.5 grip on", "s:2: expected a time in seconds"},
        {"1.0 grip", "s:2: expected grip on or grip off"},
        {"1.0 heart-rate 300", "s:2: expected heart-rate BPM, from 30 to 220"},
        {"1.0 heart-rate 7e1", "s:2: expected heart-rate BPM"},
        {"1.0 light bright", "s:2: expected light LUX"},
        {"1.0 light 800 flicker 12.5", "s:2: expected light LUX"},
        {"1.0 light 800 flicker 600", "s:2: expected light LUX"},
        {"1.0 light-error now", "s:2: expected light-error alone"},
        {"1.0 proximity close", "s:2: expected proximity near or proximity far"},
        {"1.0 grip on every 0", "s:2: expected seconds from 0.01 to 86400 after every"},
        {"1.0 dance",
         "s:2: expected heart-rate, finger, proximity, grip, light or light-error after "
         "the time, not \"dance\""},
        {"1.0", "s:2: expected heart-rate, finger"},
        {"1.0 \x1b[2J",
         "s:2: expected heart-rate, finger, proximity, grip, light or light-error "
         "after the time, not \"\\x1b[2J\""},
    };
    for (const auto& c : cases) {
        std::istringstream in(std::string("0.0 grip on\n") + c.line + "\n");
        sim::Scenario scenario;
        std::string error;
        EXPECT_FALSE(sim::Scenario::parse(in, "s", &scenario, &error)) << c.line;
        // Position 0 means that the error begins with the message. The escape byte in the last
        // case must come back as the four characters \x1b, so that a message printed to a terminal
        // cannot control it.
        EXPECT_EQ(error.find(c.message), 0u) << error;
    }
}

TEST(Scenario, EveryBadLineIsNamedUpToTwenty) {
    const struct {
        int bad_lines;
        const char* last_line;
    } cases[] = {
        {2, "s:5: expected finger on or finger off: \"2 finger up\""},
        {20, "s:41: expected finger on or finger off: \"20 finger up\""},
        {21, "s: 1 more bad line"},
        {25, "s: 5 more bad lines"},
    };
    for (const auto& c : cases) {
        // Good and bad lines by turns, a comment among them.
        std::string text = "# timeline\n";
        for (int i = 1; i <= c.bad_lines; ++i)
            text += std::to_string(i) + " grip on\n" + std::to_string(i) + " finger up\n";
        std::istringstream in(text);
        sim::Scenario scenario;
        std::string error;
        EXPECT_FALSE(sim::Scenario::parse(in, "s", &scenario, &error));
        std::vector<std::string> lines;
        std::istringstream shown(error);
        for (std::string line; std::getline(shown, line);) lines.push_back(line);
        // One line for each bad line up to twenty, and one more for the count of the rest when
        // there are more: 20 gives 20 lines, while 21 and 25 both give 21.
        ASSERT_EQ(lines.size(), static_cast<size_t>(std::min(c.bad_lines, 20) + (c.bad_lines > 20)))
            << error;
        EXPECT_EQ(lines.front(), "s:3: expected finger on or finger off: \"1 finger up\"");
        EXPECT_EQ(lines.back(), c.last_line);
    }
}

}  // namespace

// The choice of sensors from the module's list and their periods.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/simulator/SensorFixtures.h"
#include "tools/sensors-bio-sim/service/SensorSelection.h"

namespace {

// Checks how words from the user become sensors of the module's list, and how a sensor and an
// optional period in milliseconds become a period in nanoseconds. selectSensors matches each word
// against the list and fills a vector of pointers; samplingPeriodNs then works on one sensor at a
// time. Both run on the shared fixture list of handles 4, 3 and 11.
TEST(SensorSelection, MatchesHandlesNamesAndStringTypes) {
    const struct {
        std::vector<std::string> wanted;
        std::vector<int> handles;
    } cases[] = {
        {{"3", "11"}, {3, 11}},        {{"max86907"}, {3}},
        {{"rear ambient light"}, {4}}, {{"com.zembrak.sensor.grip"}, {11}},
        {{"BIO_ALC", "bio"}, {4, 3}},  {{"3", "bio", "MAX86907"}, {3}},
    };
    // Case does not matter, and the last part of a string type is enough, but it must match whole:
    // "bio" finds handle 3 and not the "bio_alc" of handle 4. Three words for the same sensor
    // choose it once.
    for (const auto& c : cases) {
        std::vector<const sensor_t*> chosen;
        std::string error;
        ASSERT_TRUE(simulator::selectSensors(c.wanted, test::kList, 3, true, &chosen, &error))
            << error;
        std::vector<int> handles;
        for (const sensor_t* sensor : chosen) handles.push_back(sensor->handle);
        EXPECT_EQ(handles, c.handles) << c.wanted[0];
    }
}

TEST(SensorSelection, UnknownItemNamesTheChoices) {
    // An absent handle, a middle part of a string type, a negative number and the beginning of a
    // name: none of them counts as a match. The valid "3" before the item does not save the call.
    for (const char* item : {"5", "zembrak", "-3", "Grip Sens"}) {
        std::vector<const sensor_t*> chosen;
        std::string error;
        EXPECT_FALSE(simulator::selectSensors({"3", item}, test::kList, 3, true, &chosen, &error))
            << item;
        EXPECT_NE(error.find(std::string("no sensor \"") + item + "\""), std::string::npos);
        EXPECT_NE(error.find("11 (Grip Sensor)"), std::string::npos) << error;
    }
}

TEST(SensorSelection, DefaultsLeaveOutWhatTheListLacks) {
    const sensor_t* grip_only = &test::kList[2];
    std::vector<const sensor_t*> chosen;
    std::string error;
    // The false turns an unmatched word from an error into one to pass over. The list passed in is
    // just the third fixture entry, so "3" finds nothing and 11 remains.
    ASSERT_TRUE(simulator::selectSensors({"3", "11"}, grip_only, 1, false, &chosen, &error));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0]->handle, 11);
}

TEST(SensorSelection, PeriodComesFromTheOptionOrTheSensor) {
    // Without an option the sensor's minimum delay decides, 10000 us or 10000000 ns. The option is
    // in milliseconds, so 20 gives 20000000 ns. An on-change sensor has a minimum delay of 0 and
    // falls back to 100 ms.
    EXPECT_EQ(simulator::samplingPeriodNs(test::kList[1], 0), 10000000);
    EXPECT_EQ(simulator::samplingPeriodNs(test::kList[1], 20), 20000000);
    EXPECT_EQ(simulator::samplingPeriodNs(test::kList[2], 0), 100000000);
}

TEST(SensorSelection, PeriodIsKeptWithinTheSensorsDelaysUnlessTold) {
    sensor_t sensor = test::row("HRMLED IR", 6, "com.zembrak.sensor.hrm_led_ir", 10000, 0);
    // With the 10000 us minimum the range is 10 to 200 ms: 1 ms is raised to 10 and 500 ms lowered
    // to 200 when clamping, and both pass unchanged without it.
    sensor.maxDelay = 200000;
    const struct {
        double period_ms;
        bool clamp;
        int64_t expected_ns;
    } cases[] = {
        {1, true, 10000000},    {1, false, 1000000},     {50, true, 50000000},
        {500, true, 200000000}, {500, false, 500000000}, {0, true, 10000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(simulator::samplingPeriodNs(sensor, c.period_ms, c.clamp), c.expected_ns)
            << c.period_ms << (c.clamp ? " clamped" : " raw");
    }
    // On change, no delays: nothing to clamp to.
    EXPECT_EQ(simulator::samplingPeriodNs(test::kList[2], 5, true), 5000000);
}

}  // namespace

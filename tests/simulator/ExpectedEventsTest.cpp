// The events of a stored run that --expect holds a run to.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/RemoveTree.h"
#include "tools/sensors-bio-sim/outputs/ExpectedEvents.h"

namespace {

// Stored runs in a directory of the test's own: ctest runs tests at once.
class ExpectedEventsTest : public ::testing::Test {
protected:
    // mkdtemp writes the unique name over the X's in place, so from here on dir is the path of the
    // real directory.
    void SetUp() override { ASSERT_NE(mkdtemp(&dir[0]), nullptr); }
    void TearDown() override { sim::removeTree(dir); }

    // A file in this program's --format jsonl: sensor events, flush
    // completions, kernel records and the ambient-stop marker.
    std::string storedRun(const std::string& name, const std::string& text) const {
        const std::string path = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // and closed before its path is handed out. A file of the same name is replaced, which the
        // loop over bad files relies on.
        std::ofstream(path) << text;
        return path;
    }

    // mkdtemp needs the six X's at the very end of the name.
    std::string dir = ::testing::TempDir() + "/expected-events-XXXXXX";
};

// Five lines, of which three are samples. The grip's name contains the text "handle":9 in escaped
// quotes, so a loader that merely searched for the key could pick up the wrong handle. The null
// stands for a value that was not a number.
const char kStoredRun[] =
    "{\"record\":\"event\",\"handle\":3,\"sensor\":\"MAX86907\",\"type\":65561,"
    "\"timestamp\":5,\"values\":[160000,118000,400,0,0]}\n"
    "{\"record\":\"kernel\",\"time\":6,\"call\":\"write\"}\n"
    "{\"record\":\"event\",\"handle\":0,\"sensor\":\"META_DATA\",\"type\":0,"
    "\"timestamp\":0,\"values\":[],\"what\":1,\"flushed_handle\":3}\n"
    "{\"record\":\"event\",\"handle\":11,\"sensor\":\"Grip \\\"handle\\\":9\",\"type\":65560,"
    "\"timestamp\":7,\"values\":[5]}\n"
    "{\"record\":\"event\",\"handle\":3,\"sensor\":\"MAX86907\",\"type\":65561,"
    "\"timestamp\":9,\"values\":[159000.5,null,-2,0,0]}\n";

TEST_F(ExpectedEventsTest, KeepsEachSensorsSamplesInOrder) {
    simulator::ExpectedEvents expected;
    std::string error;
    ASSERT_TRUE(
        simulator::loadExpectedEvents(storedRun("stored.jsonl", kStoredRun), &expected, &error))
        << error;
    // Only handles 3 and 11 remain: the kernel record and the flush completion, with its handle 0,
    // add no sensor. The size is checked first because indexing the map would insert a missing
    // handle.
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(expected[3].size(), 2u);
    EXPECT_EQ(expected[3][0], std::vector<float>({160000, 118000, 400, 0, 0}));
    // This sample is checked value by value since NaN never equals itself, and comparing whole
    // vectors would fail.
    EXPECT_EQ(expected[3][1][0], 159000.5f);
    EXPECT_TRUE(std::isnan(expected[3][1][1]));
    EXPECT_EQ(expected[11], std::vector<std::vector<float>>({{5}}));

    const struct {
        std::string text;
        const char* message;
    } bad[] = {
        {"handle,values\n", "bad.jsonl:1: not a line of --format jsonl: \"handle,values\""},
        {std::string(kStoredRun) + "{\"record\":\"event\",\"handle\":3}\n",
         "bad.jsonl:6: an event without handle, type or values"},
    };
    for (const auto& c : bad) {
        const std::string path = storedRun("bad.jsonl", c.text);
        EXPECT_FALSE(simulator::loadExpectedEvents(path, &expected, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(ExpectedEventsTest, FirstDifferenceNamesTheEvent) {
    simulator::ExpectedEvents expected;
    std::string error;
    ASSERT_TRUE(
        simulator::loadExpectedEvents(storedRun("stored.jsonl", kStoredRun), &expected, &error))
        << error;
    // Builds a delivered run with the PPG under handle 3 and the grip under handle 11. The values
    // of an event are a zeroed array that the copy fills without a bounds check, so a sample must
    // not be longer than that array.
    const auto run = [](std::vector<std::vector<float>> ppg, std::vector<float> grip) {
        std::map<int, simulator::SensorRecord> sensors;
        sensors[3].name = "MAX86907";
        for (const auto& values : ppg) {
            simulator::DeliveredEvent event{0, 0, {}};
            std::copy(values.begin(), values.end(), event.values);
            sensors[3].events.push_back(event);
        }
        sensors[11].name = "Grip Sensor";
        for (float value : grip) sensors[11].events.push_back({0, 0, {value}});
        return sensors;
    };
    const std::vector<float> first = {160000, 118000, 400, 0, 0};
    // The first case expects no difference with this sample on both sides, so a NaN has to match a
    // stored null.
    const std::vector<float> second = {159000.5f, NAN, -2, 0, 0};
    // Events are numbered from 1 per sensor, so a change in the second sample is reported as event
    // 2. When the samples that came all match, a missing or extra one is reported by the two
    // counts. For the grip just one value is printed, as many as were stored, although the
    // delivered array has room for more.
    const struct {
        std::map<int, simulator::SensorRecord> delivered;
        const char* difference;
    } cases[] = {
        {run({first, second}, {5}), ""},
        {run({first, {159000.5f, NAN, -3, 0, 0}}, {5}),
         "handle 3 (MAX86907) event 2: expected [159000.5, null, -2, 0, 0], got [159000.5, null, "
         "-3, 0, 0]"},
        {run({first}, {5}), "handle 3 (MAX86907): 2 events expected, 1 came"},
        {run({first, second}, {5, 0}), "handle 11 (Grip Sensor): 1 events expected, 2 came"},
        {run({first, second}, {0}), "handle 11 (Grip Sensor) event 1: expected [5], got [0]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(simulator::firstDifference(expected, c.delivered), c.difference);
    // A sensor that the stored run does not have must be reported too, so going through the
    // expected handles alone would not be enough.
    std::map<int, simulator::SensorRecord> more = run({first, second}, {5});
    more[4].name = "Rear Ambient Light";
    more[4].events.push_back({0, 0, {420}});
    EXPECT_EQ(simulator::firstDifference(expected, more),
              "handle 4 (Rear Ambient Light): 0 events expected, 1 came");
}

}  // namespace

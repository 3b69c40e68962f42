// The figures of a run and the summary made of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/simulator/JsonLine.h"
#include "tests/simulator/SensorFixtures.h"
#include "tests/simulator/TextWidth.h"
#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"
#include "tools/sensors-bio-sim/outputs/SummaryReport.h"

namespace {

// Feeds made-up event times, write times and refusals into a run's figures and checks them at
// three levels: the bare percentiles, the fields of the summary, and the text and JSON rendered
// from it. Events and flushes go into a RunStatistics and sample writes into a SampleWrites;
// summarize joins the two, and summaryText and summaryJson render the result. The drop counts skip
// that path and are set straight on a RunSummary. The JSON is parsed back before its values are
// checked, so those checks do not depend on spacing or key order.
TEST(RunStatistics, PercentilesByNearestRank) {
    std::vector<int64_t> hundred;
    // Filled from 100 down to 1, so the figures come out right only if percentiles puts the values
    // in order itself.
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    // Nearest rank picks a value of the set and does not interpolate: the median of 100 values is
    // the 50th smallest, 50, where the mean of the middle two would be 50.5.
    EXPECT_EQ(simulator::percentiles(hundred).median_ns, 50);
    EXPECT_EQ(simulator::percentiles(hundred).p99_ns, 99);
    EXPECT_EQ(simulator::percentiles(hundred).max_ns, 100);
    // For one value, 99 % of 1 rounds up to rank 1, which is the value itself. An empty set has no
    // rank to pick and answers -1.
    EXPECT_EQ(simulator::percentiles({7}).p99_ns, 7);
    EXPECT_EQ(simulator::percentiles({}).median_ns, -1);
}

TEST(RunStatistics, ModuleResultsNameTheirErrno) {
    // A plain -1 stays bare although it equals -EPERM: it is the usual "failed" result and need
    // not carry an errno. The other negative results below are spelled out.
    EXPECT_EQ(simulator::moduleResult(-1), "-1");
    EXPECT_EQ(simulator::moduleResult(0), "0");
    EXPECT_EQ(simulator::moduleResult(-22), "-22 (EINVAL: Invalid argument)");
    EXPECT_EQ(simulator::moduleResult(-19), "-19 (ENODEV: No such device)");
}

TEST(RunStatistics, SummaryTimesEveryEventAgainstItsWrite) {
    simulator::SampleWrites writes;
    simulator::RunStatistics statistics;
    // 101 events 10 ms apart span 100 intervals, or 1 s, so the rate is 100 Hz; dividing the count
    // by the second would give 101. The fixture puts each write 0.2 ms before the event's
    // timestamp and the arrival 0.3 ms after it, which makes the latency 500000 ns.
    test::hundredHertz(101, &statistics, &writes);
    statistics.addSensor(test::kList[2], 100000000, 0);
    statistics.flushRequested(3, 5);
    statistics.onEvent(test::flushComplete(3), 6);
    // Handle 4 was not added as a sensor, so the refusal must be listed without adding a third
    // entry to the sensors.
    statistics.refused("activate", 4, -1);
    const simulator::RunSummary summary = simulator::summarize(statistics, writes, 1.0);
    ASSERT_EQ(summary.sensors.size(), 2u);
    EXPECT_EQ(summary.sensors[0].events, 101);
    EXPECT_DOUBLE_EQ(summary.sensors[0].rate_hz, 100.0);
    EXPECT_EQ(summary.sensors[0].timed, 101);
    EXPECT_EQ(summary.sensors[0].latency.max_ns, 500000);
    // The 100 ms period given above would be 10 Hz, but an on-change sensor has no rate to hold it
    // to, so the summary keeps 0 and the outputs show "on change" or null instead.
    EXPECT_EQ(summary.sensors[1].requested_hz, 0.0);  // on change
    const std::string text = simulator::summaryText(summary, true);
    EXPECT_NE(text.find("flush: 1 requested, 1 completed"), std::string::npos) << text;
    EXPECT_NE(text.find("on change"), std::string::npos) << text;
    EXPECT_NE(text.find("0.500 ms"), std::string::npos) << text;
    EXPECT_NE(text.find("refused: activate(4), the module returned -1\n"), std::string::npos)
        << text;
    // Within 100 columns the unit goes in the heading.
    const std::string narrow = simulator::summaryText(summary, false);
    EXPECT_NE(narrow.find(" median ms    p99 ms    max ms\n"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("    0.500\n"), std::string::npos) << narrow;
    EXPECT_LE(test::widestLine(narrow), 100u) << narrow;
    // The wide text has to exceed the limit; otherwise the narrow check above would prove nothing
    // about the narrow layout.
    EXPECT_GT(test::widestLine(text), 100u) << text;

    std::string json_text = simulator::summaryJson(summary);
    json_text.pop_back();  // the line feed
    test::JsonValue json;
    ASSERT_TRUE(test::JsonReader::parse(json_text, &json)) << json_text;
    // 500000 ns is 0.5 ms, which a double holds exactly, so plain equality is enough.
    EXPECT_EQ(json["sensors"].items[0]["latency_ms"]["max"].number, 0.5);
    EXPECT_EQ(json["sensors"].items[1]["requested_hz"].kind, test::JsonValue::kNull);
    EXPECT_EQ(json["flushes"]["completed"].number, 1);
    EXPECT_EQ(json["refusals"].items[0]["result"].number, -1);
    // The errno key is present but null for -1, in step with moduleResult, which gives that result
    // no name either.
    EXPECT_EQ(json["refusals"].items[0]["errno"].kind, test::JsonValue::kNull);
    EXPECT_FALSE(json.has("check"));
}

TEST(RunStatistics, SummaryCountsWhatTheKernelAndTheModuleDroppedPerDevice) {
    simulator::RunSummary summary;
    // The order after the name is kernel frames, kernel samples, module frames: 40, 37, 12 reads
    // as 37 samples lost in 40 frames and 12 frames discarded.
    summary.drops = {{"grip_sensor", 0, 0, 0}, {"hrm_sensor", 40, 37, 12}, {"meta_event", 0, 0, 0}};
    const std::string text = simulator::summaryText(summary, false);
    EXPECT_NE(text.find("  hrm_sensor: 37 samples dropped by the kernel (40 frames), 12 frames "
                        "discarded by the module\n"),
              std::string::npos)
        << text;
    // The text leaves out a device that lost nothing, while the JSON below keeps its entry with
    // zeros, so a reader of the JSON can tell "no loss" from "not watched".
    EXPECT_EQ(text.find("grip_sensor"), std::string::npos) << text;
    simulator::RunSummary one;
    one.drops = {{"hrm_sensor", 1, 1, 1}};
    EXPECT_NE(simulator::summaryText(one, false)
                  .find("  hrm_sensor: 1 sample dropped by the kernel (1 frame), 1 frame "
                        "discarded by the module\n"),
              std::string::npos)
        << simulator::summaryText(one, false);
    std::string json_text = simulator::summaryJson(summary);
    json_text.pop_back();
    test::JsonValue json;
    ASSERT_TRUE(test::JsonReader::parse(json_text, &json)) << json_text;
    ASSERT_EQ(json["drops"].items.size(), 3u);
    EXPECT_EQ(json["drops"].items[1]["device"].text, "hrm_sensor");
    EXPECT_EQ(json["drops"].items[1]["kernel_dropped_frames"].number, 40);
    EXPECT_EQ(json["drops"].items[1]["kernel_dropped_samples"].number, 37);
    EXPECT_EQ(json["drops"].items[1]["module_discarded_frames"].number, 12);
    EXPECT_EQ(json["drops"].items[0]["kernel_dropped_samples"].number, 0);

    // With zeros throughout, the text must still say so in one line rather than fall silent.
    summary.drops = {{"grip_sensor", 0, 0, 0}, {"hrm_sensor", 0, 0, 0}, {"meta_event", 0, 0, 0}};
    EXPECT_NE(
        simulator::summaryText(summary, false).find("  drops: none by the kernel or the module\n"),
        std::string::npos);
}

}  // namespace

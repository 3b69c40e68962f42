// The plot of a run.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/simulator/SensorFixtures.h"
#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"
#include "tools/sensors-bio-sim/outputs/SignalPlot.h"
#include "tools/sensors-bio-sim/outputs/SummaryReport.h"

namespace {

// The <text> contents of a class in an SVG page, in order.
std::vector<std::string> svgTexts(const std::string& svg, const std::string& kind) {
    std::vector<std::string> texts;
    const std::string mark = "class=\"" + kind + "\">";
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        texts.push_back(svg.substr(start, svg.find('<', start) - start));
    }
    return texts;
}

// Thirty seconds of flushes a second apart: the handles label the first
// marker of each row and the closing flush's, where they change, so no
// label runs into the next; and counts of one are singular.
TEST(SignalPlot, LabelsStayApartAndCountsOfOneAreSingular) {
    simulator::SampleWrites writes;
    simulator::RunStatistics statistics;
    test::hundredHertz(3000, &statistics, &writes);
    statistics.addSensor(test::kList[0], 10000000, 0);
    statistics.addSensor(test::kList[2], 100000000, 0);
    for (int second = 1; second < 30; ++second) {
        for (int handle : {3, 11}) {
            statistics.flushRequested(handle, second * 1000000000LL);
            statistics.onEvent(test::flushComplete(handle), second * 1000000000LL + 1000000);
        }
    }
    statistics.flushRequested(3, 30000000000LL);
    statistics.onEvent(test::flushComplete(3), 30001000000LL);
    sensors_event_t status = test::dataEvent(4, 0x10029, {AMBIENT_STATUS_MARKER, F_ERR_I2C});
    status.timestamp = 2000000000;
    statistics.onEvent(status, status.timestamp);
    simulator::RunSummary summary = simulator::summarize(statistics, writes, 30.0);
    summary.chip = "MAX86907";
    const std::string svg = simulator::plotSvg(statistics, {}, 10000, summary, 0);
    EXPECT_EQ(svgTexts(svg, "flush"), std::vector<std::string>({"3,11", "3", "3,11", "3"}));
    const std::vector<std::string> legends = svgTexts(svg, "legend");
    for (const char* one : {"1 bus error (-5)", "0 photo well full (-4)", "0 flicker reports"}) {
        EXPECT_NE(std::find(legends.begin(), legends.end(), one), legends.end()) << one;
    }
    EXPECT_EQ(svg.find("1 errors"), std::string::npos);
    EXPECT_EQ(svgTexts(svg, "inactive"),
              std::vector<std::string>(
                  {"not active in this run: LED IR (6), LED RED (7), rear proximity (5)"}));
}

}  // namespace

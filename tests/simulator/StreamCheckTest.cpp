// The rules --check holds a stream to.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/simulator/SensorFixtures.h"
#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"
#include "tools/sensors-bio-sim/outputs/StreamCheck.h"

namespace {

const simulator::CheckRow* rowOf(const std::vector<simulator::CheckRow>& rows,
                                 const std::string& rule, int handle) {
    for (const simulator::CheckRow& row : rows) {
        if (row.rule == rule && row.handle == handle) return &row;
    }
    return nullptr;
}

TEST(StreamCheck, SoundStreamPassesEveryRule) {
    simulator::SampleWrites writes;
    simulator::RunStatistics statistics;
    test::hundredHertz(100, &statistics, &writes);
    statistics.flushRequested(3, 2000000000);
    statistics.onEvent(test::flushComplete(3), 2000100000);
    statistics.onPoll(3);
    const std::vector<simulator::CheckRow> rows = simulator::checkStream(statistics, writes);
    EXPECT_TRUE(simulator::allPassed(rows)) << simulator::checkTable(rows);
    for (const char* rule :
         {"rate", "timestamps increasing", "boot clock, event age", "no sample delivered twice",
          "every sample sent complete", "one flush-complete per flush"}) {
        EXPECT_NE(rowOf(rows, rule, 3), nullptr) << rule;
    }
    EXPECT_NE(simulator::checkTable(rows).find("every rule passed"), std::string::npos);
}

TEST(StreamCheck, EachBrokenRuleFailsOnItsOwn) {
    // The last of test::hundredHertz(100).
    static constexpr int64_t kLastSample = 1000000 + 99 * 10000000LL;
    const struct {
        const char* rule;
        int handle;
        std::function<void(simulator::RunStatistics&, simulator::SampleWrites&)> spoil;
    } cases[] = {
        {"rate", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             s.addSensor(test::kList[1], 2000000, 0);  // asked for 500 Hz
         }},
        {"timestamps increasing", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             sensors_event_t event = test::dataEvent(3, 0x10019, {1});
             event.timestamp = kLastSample;  // the same time as the one before
             w.record(3, kLastSample + 1000);
             s.onEvent(event, kLastSample + 2000);
         }},
        {"boot clock, event age", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             sensors_event_t event = test::dataEvent(3, 0x10019, {1});
             event.timestamp = kLastSample + 10000000;
             w.record(3, event.timestamp);
             s.onEvent(event, event.timestamp + 1100000000);  // the limit is 1.025 s
         }},
        {"no sample delivered twice", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             sensors_event_t event = test::dataEvent(3, 0x10019, {1});
             event.timestamp = kLastSample + 10000000;
             s.onEvent(event, event.timestamp + 100);  // no write came before it
         }},
        {"every sample sent complete", 3,
         [](simulator::RunStatistics&, simulator::SampleWrites& w) {
             // The kernel broke the frame of a sample that still came.
             w.broken(3, 1000000 + 50 * 10000000LL - 200000);
         }},
        {"one flush-complete per flush", 7,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             s.onEvent(test::flushComplete(7), 10);  // never asked for
         }},
        {"poll returns events", -1,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) { s.onPoll(0); }},
        {"on-change report at activation", 11,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             s.addSensor(test::kList[2], 100000000, 0);  // and never reports
         }},
    };
    for (const auto& c : cases) {
        simulator::SampleWrites writes;
        simulator::RunStatistics statistics;
        test::hundredHertz(100, &statistics, &writes);
        c.spoil(statistics, writes);
        const std::vector<simulator::CheckRow> rows = simulator::checkStream(statistics, writes);
        const simulator::CheckRow* row = rowOf(rows, c.rule, c.handle);
        ASSERT_NE(row, nullptr) << c.rule;
        EXPECT_FALSE(row->passed) << c.rule;
        long failed = 0;
        for (const simulator::CheckRow& other : rows) failed += other.passed ? 0 : 1;
        EXPECT_EQ(failed, 1) << c.rule << "\n" << simulator::checkTable(rows);
    }
}

}  // namespace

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

// Feeds made-up sensor streams to the stream checker and tests the verdicts it gives. Each stream
// is recorded in two places, the writes that produced the samples in SampleWrites and the events
// and calls that came out in RunStatistics, and checkStream compares the two and returns one row
// per rule and sensor handle. The tests start from a sound 100 Hz stream on handle 3, spoil it
// where needed, then look rows up by rule text and handle. The rule names here must therefore
// match the checker's wording exactly.
const simulator::CheckRow* rowOf(const std::vector<simulator::CheckRow>& rows,
                                 const std::string& rule, int handle) {
    for (const simulator::CheckRow& row : rows) {
        // The result points into the caller's vector, so the rows must outlive it; callers keep
        // them in a named local.
        if (row.rule == rule && row.handle == handle) return &row;
    }
    return nullptr;
}

TEST(StreamCheck, SoundStreamPassesEveryRule) {
    simulator::SampleWrites writes;
    simulator::RunStatistics statistics;
    test::hundredHertz(100, &statistics, &writes);
    // The request has to be recorded before its answer, which follows 100 us later.
    statistics.flushRequested(3, 2000000000);
    statistics.onEvent(test::flushComplete(3), 2000100000);
    statistics.onPoll(3);
    const std::vector<simulator::CheckRow> rows = simulator::checkStream(statistics, writes);
    EXPECT_TRUE(simulator::allPassed(rows)) << simulator::checkTable(rows, false);
    // allPassed says nothing about a rule that has no row, so each expected row is looked up by
    // name as well.
    for (const char* rule : {"rate", "no gap in the stream", "timestamps increasing",
                             "boot clock, event age", "no sample delivered twice",
                             "every sample sent complete", "one flush-complete per flush"}) {
        EXPECT_NE(rowOf(rows, rule, 3), nullptr) << rule;
    }
    EXPECT_NE(simulator::checkTable(rows, false).find("every rule passed"), std::string::npos);
}

// A measure longer than its column never runs into the limit: the limit
// stands apart from it, or under its column on a line of its own.
TEST(StreamCheck, NarrowTableKeepsALongMeasureApartFromItsLimit) {
    const auto gap = [](const char* measured, const char* limit) {
        return simulator::CheckRow{
            "no gap in the stream", 7, "HRMLED RED", measured, limit, false, {}};
    };
    const std::string table =
        simulator::checkTable({gap("1 gap, first at 0.000 s for 1.99 s", "none"),
                               gap("1 gap, first at 0.000 s for 1.998 s", "none over 200 ms")},
                              false);
    // The two measures differ by one character. The one with 34 characters still leaves two spaces
    // before its limit; the one with 35 pushes the limit to the next line, indented by 80 spaces.
    // The newline in both patterns also pins that nothing follows the limit.
    EXPECT_NE(table.find("for 1.99 s  none\n"), std::string::npos) << table;
    EXPECT_NE(table.find("for 1.998 s\n" + std::string(80, ' ') + "none over 200 ms\n"),
              std::string::npos)
        << table;
}

TEST(StreamCheck, EachBrokenRuleFailsOnItsOwn) {
    // The last of test::hundredHertz(100).
    static constexpr int64_t kLastSample = 1000000 + 99 * 10000000LL;
    // Each spoil function must break just the rule it names, because the loop below counts
    // failures over all rows. Handle -1 marks a row that belongs to no single sensor.
    const struct {
        const char* rule;
        int handle;
        std::function<void(simulator::RunStatistics&, simulator::SampleWrites&)> spoil;
    } cases[] = {
        {"rate", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             // Samples still come every 10 ms, a fifth of the rate asked for. Five periods of 2 ms
             // would be just 10 ms, but the 200 ms floor keeps the gap rule passing.
             s.addSensor(test::kList[1], 2000000, 0);  // asked for 500 Hz
         }},
        {"timestamps increasing", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             sensors_event_t event = test::dataEvent(3, 0x10019, {1});
             event.timestamp = kLastSample;  // the same time as the one before
             // Without a write of its own, the event would also fail the rule on samples delivered
             // twice.
             w.record(3, kLastSample + 1000);
             s.onEvent(event, kLastSample + 2000);
         }},
        {"boot clock, event age", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             sensors_event_t event = test::dataEvent(3, 0x10019, {1});
             // One period after the last sample, so rate, gap and order stay sound and only the
             // late arrival, 1.1 s after the timestamp, breaks a rule.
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
        // Fatal on purpose: the next line dereferences the row.
        ASSERT_NE(row, nullptr) << c.rule;
        EXPECT_FALSE(row->passed) << c.rule;
        long failed = 0;
        for (const simulator::CheckRow& other : rows) failed += other.passed ? 0 : 1;
        // Exactly one failure shows that the rules are independent; a second one means that a case
        // spoils too much or that a rule reacts to another's fault.
        EXPECT_EQ(failed, 1) << c.rule << "\n" << simulator::checkTable(rows, false);
    }
}

// Holes in a stream: the rate counts the whole active time, and a gap
// longer than 5 periods (at least 200 ms) fails with its start and length,
// unless a stall that --stall asked for explains it.
TEST(StreamCheck, HolesFailTheRateAndGapRules) {
    // 100 Hz from 1 ms to 991 ms, then a hole from 991 ms to 1.5 s.
    const auto withHole = [](simulator::RunStatistics* statistics,
                             simulator::SampleWrites* writes) {
        test::hundredHertz(100, statistics, writes);
        for (int i = 0; i < 100; ++i) {
            sensors_event_t event = test::dataEvent(3, 0x10019, {static_cast<float>(i)});
            // The second batch runs from 1.5 s to 2.49 s, so the stream holds 200 samples in all.
            event.timestamp = 1500000000 + i * 10000000LL;
            // Every sample gets its write, so the hole is the only thing wrong with the stream.
            writes->record(3, event.timestamp - 200000);
            statistics->onEvent(event, event.timestamp + 300000);
        }
    };
    const struct {
        const char* name;
        std::function<void(simulator::RunStatistics&, simulator::SampleWrites&)> run;
        bool rate_passed;
        bool gap_passed;
        const char* gap_said;
        const char* rate_said;
    } cases[] = {
        {"a sound stream switched off on time",
         [](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             test::hundredHertz(100, &s, &w);
             // One period after the last sample, so no gap is left at the end: 100 samples in
             // 1.001 s give 99.9 Hz.
             s.deactivated(3, 1001000000);
         },
         true, true, "0 gaps", "99.9 Hz"},
        {"a hole at the end",
         [](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             test::hundredHertz(100, &s, &w);
             // The silence before switching off counts as a gap: 2.001 s less 0.991 s is 1.010 s,
             // and 100 samples in 2.001 s give 50.0 Hz.
             s.deactivated(3, 2001000000);
         },
         false, false, "1 gap, first at 0.991 s for 1.010 s", "50.0 Hz"},
        {"a hole in the middle",
         [&](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             withHole(&s, &w);
             // 200 samples in 2.491 s give 80.3 Hz, and the gap is 1.5 s less 0.991 s.
             s.deactivated(3, 2491000000);
         },
         false, false, "1 gap, first at 0.991 s for 0.509 s", "80.3 Hz"},
        {"a hole in a stall asked for",
         [&](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             withHole(&s, &w);
             // The stall, 1.0 s to 1.4 s, lies inside the hole and does not reach its edges, yet
             // it explains the gap. It does not excuse the rate, which still fails and only has
             // the stall noted in its text.
             s.stalled({1000000000, 1400000000});
             s.deactivated(3, 2491000000);
         },
         false, true, "0 gaps", "80.3 Hz (80 %), under --stall"},
    };
    for (const auto& c : cases) {
        simulator::SampleWrites writes;
        simulator::RunStatistics statistics;
        c.run(statistics, writes);
        const std::vector<simulator::CheckRow> rows = simulator::checkStream(statistics, writes);
        const simulator::CheckRow* rate = rowOf(rows, "rate", 3);
        const simulator::CheckRow* gap = rowOf(rows, "no gap in the stream", 3);
        ASSERT_NE(rate, nullptr) << c.name;
        ASSERT_NE(gap, nullptr) << c.name;
        EXPECT_EQ(rate->passed, c.rate_passed) << c.name << ": " << rate->measured;
        EXPECT_EQ(gap->passed, c.gap_passed) << c.name << ": " << gap->measured;
        EXPECT_EQ(gap->measured, c.gap_said) << c.name;
        // rfind from position 0 tests for a prefix, since the rate text may go on after the part
        // given here; the gap text above must match in full.
        EXPECT_EQ(rate->measured.rfind(c.rate_said, 0), 0u) << c.name << ": " << rate->measured;
    }
}

}  // namespace

// The pairing of the module's events with the kernel's sample writes.
#include <vector>

#include <gtest/gtest.h>

#include "tools/sensors-bio-sim/measures/SampleWrites.h"

namespace {

TEST(SampleWrites, KthEventMeetsKthWriteAndRepeatsStandApart) {
    const struct {
        std::vector<int64_t> arrivals, writes;
        std::vector<int64_t> latencies;
        long unpaired;
    } cases[] = {
        // A backlog: each event still meets its own write.
        {{15, 25, 35}, {10, 12, 14}, {5, 13, 21}, 0},
        // The second event came before any second sample: a repeat.
        {{15, 16, 35}, {10, 30}, {5, 5}, 1},
        // Writes the module has not delivered yet are no fault.
        {{15}, {10, 20, 30}, {5}, 0},
        {{5}, {}, {}, 1},
    };
    for (const auto& c : cases) {
        const simulator::SampleMatch match = simulator::matchSamples(c.arrivals, c.writes);
        EXPECT_EQ(match.latencies_ns, c.latencies);
        EXPECT_EQ(match.unpaired_events, c.unpaired);
        EXPECT_EQ(match.writes_ns.size(), c.arrivals.size());
    }
    simulator::SampleWrites writes;
    writes.record(3, 300);
    writes.record(3, 100);  // a second writer, late to the lock
    EXPECT_EQ(writes.of(3), std::vector<int64_t>({100, 300}));
    EXPECT_EQ(writes.count(11), 0u);
    // A sample whose frame the kernel broke is still a write, but no
    // complete one.
    writes.broken(3, 100);
    EXPECT_EQ(writes.of(3), std::vector<int64_t>({100, 300}));
    EXPECT_EQ(writes.complete(3), std::vector<int64_t>({300}));
    EXPECT_TRUE(writes.complete(11).empty());
}

// What the kernel held counts from the event's sample to its arrival: a
// value it held only before, or only after, is not held for that event.
TEST(SampleWrites, HeldValuesAreJudgedFromTheSampleToTheArrival) {
    simulator::SampleWrites writes;
    EXPECT_FALSE(writes.holds(4));
    writes.hold(4, 0, {100.0f});
    writes.hold(4, 200, {300.0f});
    writes.hold(4, 100, {200.0f});  // a late writer
    EXPECT_TRUE(writes.holds(4));
    const struct {
        float value;
        int64_t from, to;
        bool held;
    } cases[] = {
        {100.0f, 50, 60, true},   {100.0f, 150, 160, false}, {200.0f, 50, 150, true},
        {300.0f, 50, 150, false}, {300.0f, 150, 250, true},  {300.0f, 900, 950, true},
        {400.0f, 0, 1000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writes.held(4, c.value, c.from, c.to), c.held)
            << c.value << " from " << c.from << " to " << c.to;
    EXPECT_FALSE(writes.held(11, 100.0f, 0, 1000));
}

}  // namespace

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

}  // namespace

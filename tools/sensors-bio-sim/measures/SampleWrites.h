// When the simulated kernel completed each sample of each sensor: the clock
// read just before the write of the record that ends the sample (or, for
// the grip's initial state, before the answer to the module's axis request).
// The k-th such write of a sensor is the cause of its k-th event, which
// makes the latency figures exact and shows events that no sample caused.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace simulator {

class SampleWrites {
public:
    // On the kernel's threads.
    void record(int handle, int64_t before_write_ns);
    // A sample recorded before whose frame the kernel then broke: it threw
    // away records of it that the reader had not taken.
    void broken(int handle, int64_t before_write_ns);
    std::vector<int64_t> of(int handle) const;
    size_t count(int handle) const;
    // The samples the reader could take whole.
    std::vector<int64_t> complete(int handle) const;

    // From since_ns on, the values an event of handle may show of what the
    // kernel holds (its axes' current values), in place of those before.
    void hold(int handle, int64_t since_ns, std::vector<float> values);
    // Whether the kernel's held values are followed for handle.
    bool holds(int handle) const;
    // Whether the kernel held value for handle at some moment from from_ns
    // to to_ns.
    bool held(int handle, float value, int64_t from_ns, int64_t to_ns) const;

private:
    mutable std::mutex mutex;
    std::map<int, std::vector<int64_t>> writes;
    std::map<int, std::multiset<int64_t>> broken_writes;
    struct Held {
        int64_t since_ns;
        std::vector<float> values;
    };
    std::map<int, std::vector<Held>> held_values;  // oldest first
};

// Events and writes paired in order: the k-th event with the k-th write,
// except that an event that arrives before the next unpaired write was
// written comes from no sample (a sample delivered twice, or made up) and
// is left out, so the ones after it still meet their own writes.
struct SampleMatch {
    std::vector<int64_t> latencies_ns;  // arrival minus write, per paired event
    std::vector<int64_t> writes_ns;     // per event: its write, or -1 for none
    long unpaired_events = 0;
};
SampleMatch matchSamples(const std::vector<int64_t>& arrivals_ns,
                         const std::vector<int64_t>& writes_ns);

}  // namespace simulator

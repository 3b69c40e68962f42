#include "tools/sensors-bio-sim/measures/SampleWrites.h"

#include <algorithm>
#include <iterator>

namespace simulator {

void SampleWrites::record(int handle, int64_t before_write_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int64_t>& times = writes[handle];
    // Writers on several threads read the clock before taking the lock, so
    // a late arrival is put in its place.
    times.insert(std::upper_bound(times.begin(), times.end(), before_write_ns), before_write_ns);
}

void SampleWrites::broken(int handle, int64_t before_write_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    broken_writes[handle].insert(before_write_ns);
}

std::vector<int64_t> SampleWrites::complete(int handle) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = writes.find(handle);
    if (found == writes.end()) return {};
    const auto gone = broken_writes.find(handle);
    if (gone == broken_writes.end()) return found->second;
    std::vector<int64_t> whole;
    std::set_difference(found->second.begin(), found->second.end(), gone->second.begin(),
                        gone->second.end(), std::back_inserter(whole));
    return whole;
}

std::vector<int64_t> SampleWrites::of(int handle) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = writes.find(handle);
    return found != writes.end() ? found->second : std::vector<int64_t>();
}

size_t SampleWrites::count(int handle) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = writes.find(handle);
    return found != writes.end() ? found->second.size() : 0;
}

SampleMatch matchSamples(const std::vector<int64_t>& arrivals_ns,
                         const std::vector<int64_t>& writes_ns) {
    SampleMatch match;
    size_t next = 0;
    for (int64_t arrival : arrivals_ns) {
        if (next < writes_ns.size() && writes_ns[next] <= arrival) {
            match.latencies_ns.push_back(arrival - writes_ns[next++]);
        } else {
            ++match.unpaired_events;
        }
    }
    return match;
}

}  // namespace simulator

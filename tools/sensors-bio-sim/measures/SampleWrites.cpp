/*
 * Keeps, per sensor handle, a sorted list of sample write times, a multiset of the times whose
 * samples were broken, and a timeline of held values. One mutex guards all three maps, and the
 * queries return copies or plain values, so a caller can go on using a result while writers add
 * more. matchSamples() works apart from that state: it pairs a list of arrivals with a list of
 * writes such as of() or complete() returns.
 */
#include "tools/sensors-bio-sim/measures/SampleWrites.h"

#include <stdint.h>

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
    // Both ranges are sorted, as set_difference needs. Each broken time cancels one equal write,
    // not all of them: 10, 20, 20 less one broken 20 leaves 10, 20.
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

void SampleWrites::hold(int handle, int64_t since_ns, std::vector<float> values) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Held>& timeline = held_values[handle];
    // As record(): a writer that read the clock earlier may come later.
    const auto at =
        std::upper_bound(timeline.begin(), timeline.end(), since_ns,
                         [](int64_t time, const Held& entry) { return time < entry.since_ns; });
    timeline.insert(at, Held{since_ns, std::move(values)});
}

bool SampleWrites::holds(int handle) const {
    std::lock_guard<std::mutex> lock(mutex);
    return held_values.count(handle) != 0;
}

bool SampleWrites::held(int handle, float value, int64_t from_ns, int64_t to_ns) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = held_values.find(handle);
    if (found == held_values.end()) return false;
    const std::vector<Held>& timeline = found->second;
    for (size_t i = 0; i < timeline.size(); ++i) {
        // An entry holds from its since_ns up to, but not including, the next entry's; the last
        // one is open-ended. With entries at 100 and 200, a query from 200 to 250 skips the first,
        // while one from 150 to 200 looks at both.
        const int64_t until = i + 1 < timeline.size() ? timeline[i + 1].since_ns : INT64_MAX;
        if (until <= from_ns || timeline[i].since_ns > to_ns) continue;
        for (float held_value : timeline[i].values)
            if (held_value == value) return true;
    }
    return false;
}

SampleMatch matchSamples(const std::vector<int64_t>& arrivals_ns,
                         const std::vector<int64_t>& writes_ns) {
    SampleMatch match;
    size_t next = 0;
    for (int64_t arrival : arrivals_ns) {
        // Both lists must ascend, as next never goes back. Arrivals 5, 12, 20 against writes 10,
        // 18 give the writes -1, 10, 18, the latencies 2, 2 and one unpaired event.
        if (next < writes_ns.size() && writes_ns[next] <= arrival) {
            match.writes_ns.push_back(writes_ns[next]);
            match.latencies_ns.push_back(arrival - writes_ns[next++]);
        } else {
            match.writes_ns.push_back(-1);
            ++match.unpaired_events;
        }
    }
    return match;
}

}  // namespace simulator

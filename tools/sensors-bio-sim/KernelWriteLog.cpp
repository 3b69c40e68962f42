#include "KernelWriteLog.h"

#include <algorithm>

namespace simulator {

void KernelWriteLog::record(Device device, int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int64_t>& times = writes[device].times;
    // Writers on several threads: the clock is read before the lock, so a
    // late arrival is put in order.
    times.insert(std::upper_bound(times.begin(), times.end(), now_ns), now_ns);
}

int64_t KernelWriteLog::takeWriteBefore(Device device, int handle, int64_t decoded_ns) {
    std::lock_guard<std::mutex> lock(mutex);
    Writes& log = writes[device];
    const auto after = std::upper_bound(log.times.begin(), log.times.end(), decoded_ns);
    const size_t count = static_cast<size_t>(after - log.times.begin());
    size_t& taken_up_to = log.taken_up_to[handle];
    if (count == 0 || count <= taken_up_to) return -1;
    taken_up_to = count;
    return log.times[count - 1];
}

}  // namespace simulator


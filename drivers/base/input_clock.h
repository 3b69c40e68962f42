// The clock of the input nodes' records, to order a record against the
// module's own writes to the kernel's files.
#pragma once

#include <linux/input.h>
#include <stdint.h>
#include <time.h>

namespace kernel {

// evdev stamps records with CLOCK_REALTIME unless a reader asks for another
// clock, which the module never does. Microseconds, as the records carry.
inline int64_t inputClockNowUs() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

inline int64_t recordTimeUs(const input_event& record) {
#if defined(input_event_sec)
    return static_cast<int64_t>(record.input_event_sec) * 1000000 + record.input_event_usec;
#else
    return static_cast<int64_t>(record.time.tv_sec) * 1000000 + record.time.tv_usec;
#endif
}

// The realtime clock may be stepped: a record is taken to precede a moment
// only within this much of it, so a step back never silences a device.
constexpr int64_t kOrderingWindowUs = 1000000;

inline bool stampedBefore(int64_t record_us, int64_t moment_us) {
    return record_us < moment_us && moment_us - record_us <= kOrderingWindowUs;
}

}  // namespace kernel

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

// The record's time as it came; a time beyond the 64-bit microseconds (only
// a broken record carries one) saturates rather than overflows.
inline int64_t recordTimeUs(const input_event& record) {
#if defined(input_event_sec)
    const int64_t seconds = record.input_event_sec;
    const int64_t micros = record.input_event_usec;
#else
    const int64_t seconds = record.time.tv_sec;
    const int64_t micros = record.time.tv_usec;
#endif
    int64_t us;
    if (__builtin_mul_overflow(seconds, 1000000, &us) || __builtin_add_overflow(us, micros, &us))
        return seconds < 0 ? INT64_MIN : INT64_MAX;
    return us;
}

// The realtime clock may be stepped: a record is taken to precede a moment
// only within this much of it, so a step back never silences a device.
constexpr int64_t kOrderingWindowUs = 1000000;

inline bool stampedBefore(int64_t record_us, int64_t moment_us) {
    // Unsigned: the true difference of two 64-bit times fits in 64 bits.
    return record_us < moment_us &&
           static_cast<uint64_t>(moment_us) - static_cast<uint64_t>(record_us) <=
               static_cast<uint64_t>(kOrderingWindowUs);
}

}  // namespace kernel

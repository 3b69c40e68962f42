/*
 * Reads CLOCK_BOOTTIME and folds its seconds and nanoseconds into one 64-bit nanosecond count.
 */
#include <utils/SystemClock.h>

#include <time.h>

namespace android {

int64_t elapsedRealtimeNano() {
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace android

// The platform's elapsed-realtime clock, which keeps counting in suspend.
#pragma once

#include <stdint.h>

namespace android {

int64_t elapsedRealtimeNano();

}  // namespace android

#include "drivers/base/InputFrame.h"

#include <linux/input.h>

InputFrame::End InputFrame::end(uint16_t sync_code) {
    if (sync_code == SYN_DROPPED) {
        discarding = true;
        clear();
        return End::kDropped;
    }
    if (discarding) {
        // Until the SYN_REPORT the records belong to a frame whose start
        // the kernel threw away; a flush answer among them stays noted.
        if (sync_code != SYN_REPORT) return End::kDiscarded;
        discarding = false;
        clear();
        return End::kResync;
    }
    const bool no_sample = (has_flush && !has_values) || lost;
    clear();
    return no_sample ? End::kNoSample : End::kSample;
}

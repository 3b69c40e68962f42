#include "drivers/base/InputFrame.h"

InputFrame::End InputFrame::endDiscarding(uint16_t sync_code) {
    if (sync_code == SYN_DROPPED) {
        discarding = true;
        clear();
        return End::kOverflow;
    }
    // Until the SYN_REPORT the records belong to a frame whose start the
    // kernel threw away; a flush answer among them stays noted.
    if (sync_code != SYN_REPORT) return End::kDiscardedSync;
    discarding = false;
    clear();
    return End::kResync;
}

#include "drivers/base/InputFrame.h"

InputFrame::End InputFrame::end() {
    const bool no_sample = (has_flush && !has_values) || lost;
    has_values = has_flush = lost = false;
    return no_sample ? End::kNoSample : End::kSample;
}

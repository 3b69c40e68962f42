#define LOG_TAG "SensorsBio"

#include "drivers/base/MetaEvent.h"

#include <unistd.h>

#include "drivers/base/kernel_paths.h"
#include "drivers/base/log_macros.h"
#include "drivers/base/sensor_constants.h"

namespace {

// Each completion is held back this long on the poll thread, which stalls
// the other drivers too.
constexpr useconds_t kDeliveryDelayUs = 25000;

bool endsNotification(const input_event& record) {
    return record.type == EV_SYN;
}

}  // namespace

MetaEvent::MetaEvent() : MetaEvent(nullptr) {}

MetaEvent::MetaEvent(InputDescriptor input) : MetaEvent(&input) {}

MetaEvent::MetaEvent(const InputDescriptor* adopted)
    : SensorBase(nullptr, kernel::input::kMeta, adopted),
      input_reader(META_RING_RECORDS),
      pending_event{} {
    pending_event.version = META_DATA_VERSION;
    pending_event.type = SENSOR_TYPE_META_DATA;
    allocation_failed = !input_reader.allocated();
}

MetaEvent::~MetaEvent() = default;

int MetaEvent::readEvents(sensors_event_t* data, int count) {
    if (count < 1) {
        LOGE("MetaEvent: count is small(count=%d)", count);
        return 0;
    }
    // A notification already in the ring is delivered without a read: the
    // descriptor may have nothing, and it blocks.
    if (!input_reader.holds(endsNotification)) {
        if (!inputReadable()) return 0;
        ssize_t filled = input_reader.fill(input_fd);
        if (filled < 0) return static_cast<int>(filled);
    }

    int written = 0;
    const input_event* event;
    while (written < count && input_reader.readEvent(&event)) {
        if (event->type == EV_REL) {
            if (event->code == META_WHAT_CODE) {
                pending_event.meta_data.what = event->value;
            } else if (event->code == META_HANDLE_CODE) {
                // The handle plus one; a value of 1 or less stands for handle
                // 0, and testing first keeps value - 1 from overflowing.
                pending_event.meta_data.sensor = event->value > 0 ? event->value - 1 : 0;
                frame.noteFlush();
            } else {
                LOGE("MetaEvent: unknown code (code=%d)", event->code);
            }
        } else if (event->type == EV_SYN) {
            // Every notification ends in its record; among what an overflow
            // discards, only one whose handle record survived.
            const bool answered = frame.hasFlush();
            switch (frame.end(event->code)) {
                case InputFrame::End::kOverflow:
                    LOGW("MetaEvent::readEvents, events dropped by the kernel");
                    if (answered) deliver(&data[written++]);
                    break;
                case InputFrame::End::kDiscardedSync:
                    break;
                case InputFrame::End::kResync:
                    if (answered) deliver(&data[written++]);
                    break;
                default:
                    deliver(&data[written++]);
                    break;
            }
        } else {
            LOGE("MetaEvent: unknown event (type=%d, code=%d)", event->type, event->code);
        }
        input_reader.next();
    }
    return written;
}

void MetaEvent::deliver(sensors_event_t* slot) {
    usleep(kDeliveryDelayUs);
    *slot = pending_event;
    // A handle beyond the mask's width is delivered but has no bit.
    clearFlushBit(pending_event.meta_data.sensor);
}

bool MetaEvent::hasPendingEvents() const {
    return input_reader.holds(endsNotification);
}

int MetaEvent::setDelay(int /*handle*/, int64_t /*ns*/) {
    return 0;
}

int MetaEvent::enable(int /*handle*/, int /*en*/) {
    return 0;
}

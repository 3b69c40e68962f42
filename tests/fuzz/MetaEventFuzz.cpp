// The flush-completion driver's readEvents over any record sequence and any
// counts: a model of its pending record predicts every META_DATA record,
// the flush bookkeeping it clears, its delivery pause and what it holds.
#include <errno.h>
#include <unistd.h>

#include <vector>

#include "drivers/base/MetaEvent.h"
#include "drivers/base/sensor_constants.h"
#include "tests/fuzz/DriverFeed.h"

namespace {

// The driver pauses before each record it delivers; the harness counts the
// pauses instead of taking them.
std::vector<useconds_t> pauses;

// Only a sync completes a notification; the records that carry its fields do not count as pending
// on their own.
bool endsNotification(const input_event& event) {
    return event.type == EV_SYN;
}

// Follows the driver's single pending record: field records change it, and a sync may deliver it.
// Each read predicts the records, error lines, cleared flush bits and pauses, then compares them
// with what the driver did.
class MetaRun {
public:
    MetaRun()
        : feed(META_RING_RECORDS),
          meta(SensorBase::InputDescriptor{feed.driverFd()}),
          pending(fuzz::flushComplete(0, 0)) {}

    void send(const input_event& event) { feed.send(event); }

    void readEvents(int count) {
        FUZZ_CHECK(meta.hasPendingEvents() == feed.holds(endsNotification),
                   "hasPendingEvents wrong");
        std::vector<sensors_event_t> out = fuzz::outputFor(count);
        // Every bit is set before the call, in the driver's shared state and in the local copy, so
        // a bit cleared wrongly or left set shows up afterwards.
        SensorBase::flush_state = ~0u;
        uint32_t flush_state = ~0u;
        pauses.clear();
        log.clear();

        int expected = 0;
        if (count < 1) {
            const int got = meta.readEvents(out.data(), count);
            FUZZ_CHECK(got == 0 && fuzz::untouched(out[0]) &&
                           log.take(fuzz::format("MetaEvent: count is small(count=%d)", count)),
                       "count %d: result %d", count, got);
            return;
        }
        // A fill that returns 0 does not end the read: records already held are still decoded,
        // though without a sync they deliver nothing.
        if (!feed.holds(endsNotification)) expected = static_cast<int>(feed.fill());
        const int got = meta.readEvents(out.data(), count);
        std::vector<std::string> errors;
        if (expected < 0) {
            FUZZ_CHECK(got == expected, "failed fill: result %d, expected %d", got, expected);
            errors.push_back("InputEventCircularReader::fill, failed to read event(-1)");
            fuzz::checkErrors("MetaEvent", log, errors);
            return;
        }
        while (static_cast<int>(check.owedCount()) < count && !feed.ring.empty()) {
            const input_event event = feed.ring.front();
            feed.ring.pop_front();
            if (event.type == EV_REL && event.code == 7) {
                // The pending record is not reset after delivery, so a later sync without new
                // field records repeats the last values.
                pending.meta_data.what = event.value;
            } else if (event.type == EV_REL && event.code == 6) {
                // The record carries the handle plus 1: 12 means sensor 11. Zero and negative
                // values become 0, which also keeps the shift below from being negative.
                pending.meta_data.sensor = event.value > 0 ? event.value - 1 : 0;
                frame.noteFlush();
            } else if (event.type == EV_SYN) {
                // Among what an overflow discards, a notification is answered
                // when its handle record survived.
                const bool answered = frame.hasFlush();
                // Comes after hasFlush(), so that the answer is about the records ahead of this
                // sync.
                const InputFrame::End sync = frame.end(event.code);
                // After an overflow or resync the flush record decides; otherwise each sync
                // delivers unless it was itself discarded.
                const bool delivers =
                    sync == InputFrame::End::kOverflow || sync == InputFrame::End::kResync
                        ? answered
                        : sync != InputFrame::End::kDiscardedSync;
                if (delivers) {
                    check.expect(pending, 0);
                    // A shift by 32 or more is undefined for a 32-bit value, so larger handles
                    // clear nothing. Sensor 11 leaves 0xFFFFF7FF.
                    if (pending.meta_data.sensor < 32)
                        flush_state &= ~(1u << pending.meta_data.sensor);
                }
            } else if (event.type == EV_REL) {
                errors.push_back(fuzz::format("MetaEvent: unknown code (code=%d)", event.code));
            } else {
                errors.push_back(fuzz::format("MetaEvent: unknown event (type=%d, code=%d)",
                                              event.type, event.code));
            }
        }
        // Read before check() settles the owed events, because the pause count is compared with it
        // afterwards.
        const size_t delivered = check.owedCount();
        check.check("MetaEvent", got, out.data());
        fuzz::checkErrors("MetaEvent", log, errors);
        FUZZ_CHECK(SensorBase::flush_state == flush_state, "flush_state 0x%x, expected 0x%x",
                   SensorBase::flush_state, flush_state);
        FUZZ_CHECK(pauses.size() == delivered, "%zu pauses for %zu records", pauses.size(),
                   delivered);
        for (useconds_t pause : pauses) FUZZ_CHECK(pause == 25000, "paused %u us", pause);
    }

    // What the kernel sent comes out in the end.
    void drain() {
        // Stops when no input is readable and no sync is held; field records without a sync may
        // remain.
        for (int calls = 0; feed.readable() || feed.holds(endsNotification); ++calls) {
            FUZZ_CHECK(calls < 1000, "records never delivered");
            readEvents(8);
        }
    }

private:
    fuzz::LogRecorder log;
    fuzz::RecordFeed feed;
    MetaEvent meta;
    fuzz::EventCheck check;
    sensors_event_t pending;
    InputFrame frame;
};

}  // namespace

// Defined with C linkage outside the namespace so that the driver's calls bind to it; it returns
// at once, which keeps runs fast.
extern "C" int usleep(useconds_t us) {
    pauses.push_back(us);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    MetaRun run;
    while (!input.empty()) {
        // Three choices in four queue a record, so several usually gather between reads.
        if (input.below(4) != 0)
            run.send(fuzz::record(input));
        else
            run.readEvents(fuzz::count(input));
    }
    run.drain();
    return 0;
}

// The grip driver's readEvents over any record sequence and any counts,
// enabled and disabled at any point: a model predicts every grip and
// flush-complete event, what the driver holds, and that a driver whose
// descriptor is readable always makes progress.
#include <errno.h>

#include <vector>

#include "drivers/base/sensor_constants.h"
#include "drivers/grip/GripSensor.h"
#include "tests/fuzz/DriverFeed.h"

namespace {

// Runs the grip driver and a model of it side by side on one fuzzer input and aborts at the first
// difference. The entry point turns bytes into operations on GripRun, which queue records, switch
// the driver on or off, or call readEvents. For a read, GripRun first decodes feed.ring itself,
// notes the events and error lines it predicts, then makes the real call and compares. Driver and
// model must share the same records and enabled value, so changes go through GripRun.
constexpr int kGripHandle = 11;
constexpr int kGripType = 0x10018;

// A sync or a flush record (code 15) is what lets a call deliver; readEvents fills only when
// neither is held.
bool endsEvent(const input_event& event) {
    return event.type == EV_SYN || (event.type == EV_REL && event.code == 15);
}

class GripUnderTest : public GripSensor {
public:
    explicit GripUnderTest(int fd) : GripSensor(InputDescriptor{fd}) {}
    // As a control thread's enable would leave it.
    void setEnabled(int on) { enabled.store(on); }
};

// Member order matters: log is installed before the driver exists and outlives it, and feed must
// be built before grip takes its descriptor.
class GripRun {
public:
    GripRun() : feed(GRIP_RING_RECORDS), grip(feed.driverFd()) {
        sample.version = sizeof(sensors_event_t);
        sample.sensor = kGripHandle;
        sample.type = kGripType;
    }

    void send(const input_event& event) { feed.send(event); }
    void sendPart(const input_event& event, size_t bytes) { feed.sendPart(event, bytes); }

    void setEnabled(int on) {
        grip.setEnabled(on);
        // The decoder tests this only after frame.end(), so frames are tracked and values kept
        // while disabled; a sync then just yields no event.
        enabled = on;
    }

    // A pipe has no absolute axis: the read fails, and nothing is owed.
    void readInitialState() {
        FUZZ_CHECK(grip.setInitialState() == 0, "setInitialState failed");
        FUZZ_CHECK(grip.hasPendingEvents() == feed.holds(endsEvent),
                   "a failed axis read left an event pending");
    }

    void readEvents(int count) {
        FUZZ_CHECK(grip.hasPendingEvents() == feed.holds(endsEvent), "hasPendingEvents wrong");
        std::vector<sensors_event_t> out = fuzz::outputFor(count);
        log.clear();
        if (count < 1) {
            const int got = grip.readEvents(out.data(), count);
            FUZZ_CHECK(got == 0 && fuzz::untouched(out[0]) &&
                           log.take(fuzz::format("GripSensor: count is small(count=%d)", count)),
                       "count %d: result %d", count, got);
            return;
        }
        // Taken before the fill and the driver's call, because the progress check concerns the
        // state the call started from.
        const bool readable = feed.readable();
        const size_t held = feed.ring.size();
        if (!feed.holds(endsEvent)) {
            const ssize_t filled = feed.fill();
            if (filled <= 0) {
                const int got = grip.readEvents(out.data(), count);
                std::vector<std::string> errors;
                // -EINVAL is a read that ended inside a record: its lost bytes are reported and
                // the frame is told of the loss. Either failure logs the reader's line, then the
                // driver's own, and the result stays 0.
                if (filled == -EINVAL) {
                    errors.push_back(fuzz::partialReadLine(feed.lostBytes()));
                    frame.noteLost();
                } else if (filled < 0) {
                    errors.push_back("InputEventCircularReader::fill, failed to read event(-1)");
                }
                errors.push_back(filled < 0
                                     ? fuzz::format("GripSensor: wrong fill(%d)", int(filled))
                                     : std::string("GripSensor: no fill(0)"));
                FUZZ_CHECK(got == 0, "fill %zd: result %d", filled, got);
                fuzz::checkErrors("GripSensor", log, errors);
                if (filled == 0)
                    FUZZ_CHECK(!readable,
                               "a readable descriptor and %zu records held, yet no progress", held);
                return;
            }
        }
        std::vector<std::string> errors;
        // Stops once count events are owed and leaves later records in the ring. With count 1 and
        // two flush records held, the second is delivered by the next call, without a fill.
        while (static_cast<int>(check.owedCount()) < count && !feed.ring.empty()) {
            const input_event event = feed.ring.front();
            feed.ring.pop_front();
            if (event.type == EV_REL && event.code == 9) {
                // Subtracting in 64 bits keeps the smallest int32 value from overflowing. A record
                // value of 3 gives (3 - 1) * 5 = 10.0.
                sample.data[0] = static_cast<float>(static_cast<int64_t>(event.value) - 1) * 5.0f;
                frame.noteValue();
            } else if (event.type == EV_REL && event.code == 15) {
                check.expect(fuzz::flushComplete(kGripHandle), 0);
                frame.noteFlush();
            } else if (event.type == EV_SYN) {
                // The state read again after discarded records fails on a
                // pipe, which has no axis: nothing then.
                if (frame.end(event.code) == InputFrame::End::kSample && enabled)
                    check.expect(sample, check.newStamp());
            } else if (event.type == EV_REL) {
                errors.push_back(fuzz::format("GripSensor: unknown code (code=%d)", event.code));
            } else {
                errors.push_back(fuzz::format("GripSensor: unknown event (type=%d, code=%d)",
                                              event.type, event.code));
            }
        }
        check.check("GripSensor", grip.readEvents(out.data(), count), out.data());
        fuzz::checkErrors("GripSensor", log, errors);
    }

    void drain() {
        for (int calls = 0; feed.readable() || feed.holds(endsEvent); ++calls) {
            FUZZ_CHECK(calls < 1000, "records never delivered");
            readEvents(8);
        }
    }

private:
    fuzz::LogRecorder log;
    fuzz::RecordFeed feed;
    GripUnderTest grip;
    fuzz::EventCheck check;
    sensors_event_t sample{};
    int enabled = 0;
    InputFrame frame;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    GripRun run;
    run.setEnabled(input.flag());
    while (!input.empty()) {
        // Choosing consumes a byte, so the loop ends with the input. Choices 2 to 6 queue a whole
        // record; a partial one is 1 to sizeof(input_event) - 1 bytes long, so it is neither empty
        // nor complete.
        switch (input.below(8)) {
            case 0:
                run.readEvents(fuzz::count(input));
                break;
            case 1:
                run.setEnabled(input.flag());
                break;
            case 7:
                if (input.flag())
                    run.readInitialState();
                else
                    run.sendPart(fuzz::record(input), 1 + input.below(sizeof(input_event) - 1));
                break;
            default:
                run.send(fuzz::record(input));
                break;
        }
    }
    run.drain();
    return 0;
}

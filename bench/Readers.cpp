/*
 * Four ways to drain the heart-rate and grip pipes behind one poll call, so that their costs can
 * be compared. The module reader passes the call to the sensors poll context. The design-shaped
 * and best loops read input records into a RecordBuffer and feed them one by one to a Decoder,
 * which stores values until a sync record turns them into events in the caller's array. The
 * count-only reader just counts sync records. Decoder and buffers keep their state between calls,
 * so a sample split over two reads is finished later, and calls on one loop must not overlap.
 */
#include "bench/Readers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <utils/SystemClock.h>

#include "drivers/base/MetaEvent.h"
#include "drivers/base/sensor_constants.h"
#include "drivers/grip/GripSensor.h"
#include "drivers/hrm/HrmSensor_common.h"
#include "hal/sensors_poll_context.h"

namespace bench {

namespace {

constexpr short kReadable = POLLIN | POLLPRI;

// The heart-rate driver on its pipe in raw-PPG mode, with the LED modes
// enabled alongside when asked, as accepted enable requests leave it.
class PipedHrmSensor : public HrmSensor_common {
public:
    PipedHrmSensor(int fd, bool leds) : HrmSensor_common(InputDescriptor{fd}) {
        active_mode = MODE_HRM;
        uint32_t mask = modeBit(MODE_HRM);
        if (leds) mask |= modeBit(MODE_LED_IR) | modeBit(MODE_LED_RED);
        enabled_mode_mask = mask;
    }
};

class PipedGripSensor : public GripSensor {
public:
    PipedGripSensor(int fd, bool on) : GripSensor(InputDescriptor{fd}) { enabled = on ? 1 : 0; }
    // Without a control directory, switching off would only log its failure.
    ~PipedGripSensor() override { enabled = 0; }
};

class ModuleReader : public EventReader {
public:
    // Each driver gets a duplicate of the read end, so a driver that closes its descriptor leaves
    // the pipe open for the other readers.
    ModuleReader(const KernelPipes& pipes, Sensors sensors)
        : context(new PipedHrmSensor(pipes.adoptableReadEnd(kHrmStream), sensors.leds()),
                  new PipedGripSensor(pipes.adoptableReadEnd(kGripStream), sensors.grip),
                  new MetaEvent(SensorBase::InputDescriptor{pipes.adoptableReadEnd(kMetaStream)})) {
        if (!context.hasAllDrivers()) abort();
    }
    int poll(sensors_event_t* data, int count) override { return context.pollEvents(data, count); }

private:
    sensors_poll_context_t context;
};

// The part of the caller's buffer that one decoding pass may fill. emit does not check bounds, so
// room() must hold before it is called; written is both the next free index and the result.
struct Out {
    sensors_event_t* data;
    int count;
    int written;

    bool room() const { return written < count; }
    void emit(const sensors_event_t& event) { data[written++] = event; }
};

// Sets the fields that stay the same from sample to sample and zeroes the rest, so that decoding
// changes only data and timestamp before the whole record is copied out.
sensors_event_t eventTemplate(int handle, int type) {
    sensors_event_t event{};
    event.version = sizeof(sensors_event_t);
    event.sensor = handle;
    event.type = type;
    return event;
}

// The lines the design logs on this path, formatted as the log would print
// them and written in one call; nothing when logging is off.
class LineWriter {
public:
    explicit LineWriter(bool on) : on(on) {}
    bool enabled() const { return on; }
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(text, sizeof(text), fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the full text needs, so a longer line is cut to 255
        // characters, leaving out the terminator. A negative result means formatting failed, and
        // nothing is written.
        if (n > 0)
            (void)!write(STDERR_FILENO, text,
                         static_cast<size_t>(n) < sizeof(text) ? n : sizeof(text) - 1);
    }

private:
    bool on;
};

// The decoding every reader shares: stored values minus one, one timestamp
// per sample end, whole records copied from templates, events that find no
// room parked for the next call.
class Decoder {
public:
    Decoder(Sensors sensors, LineWriter& log)
        : sensors(sensors),
          log(log),
          raw(eventTemplate(HANDLE_BIO, SENSOR_TYPE_BIO)),
          ir(eventTemplate(HANDLE_HRM_LED_IR, SENSOR_TYPE_HRM_LED_IR)),
          red(eventTemplate(HANDLE_HRM_LED_RED, SENSOR_TYPE_HRM_LED_RED)),
          grip(eventTemplate(HANDLE_GRIP, SENSOR_TYPE_GRIP)) {}

    bool hasParked() const { return parked_ir || parked_red; }
    // Parked events wait in the ir and red templates themselves, so they must go out before the
    // next sample end overwrites them. IR goes first; with room for one event, red stays parked
    // for a later call.
    void deliverParked(Out& out) {
        if (parked_ir && out.room()) {
            parked_ir = false;
            out.emit(ir);
        }
        if (parked_red && out.room()) {
            parked_red = false;
            out.emit(red);
        }
    }

    // Value records only update stored state, and a sync record turns that state into events. A
    // code missing from a sample keeps its last value. The first event goes out without a check,
    // so the caller must have room for at least one.
    void hrmRecord(const input_event& record, Out& out) {
        // The code is used as the array index, so this bound keeps larger codes from writing past
        // the array.
        if (record.type == EV_REL && record.code < HRM_REL_VALUES) {
            rel[record.code] = record.value - 1;
        } else if (record.type == EV_ABS && record.code < HRM_ABS_CHANNELS) {
            abs[record.code] = record.value - 1;
        } else if (record.type == EV_SYN) {
            hrmSampleEnd(out);
        }
    }

    void gripRecord(const input_event& record, Out& out) {
        if (record.type == EV_REL && record.code == GRIP_STATE_CODE) {
            // A reported 1 becomes 0.0 and a 2 becomes 5.0; the log line below shows the reported
            // value, before this step.
            grip_value = static_cast<float>(record.value - 1) * 5.0f;
            if (log.enabled()) log.line("I/SensorsBio: GripSensor: grip data = %d\n", record.value);
        } else if (record.type == EV_SYN) {
            grip.data[0] = grip_value;
            grip.timestamp = android::elapsedRealtimeNano();
            // With grip off the records are still consumed; only the event is dropped.
            if (sensors.grip) out.emit(grip);
        }
    }

private:
    void hrmSampleEnd(Out& out) {
        const int64_t t = android::elapsedRealtimeNano();
        for (int i = 0; i < 5; ++i) raw.data[i] = static_cast<float>(rel[i]);
        raw.timestamp = t;
        out.emit(raw);
        if (sensors.leds()) {
            ir.data[0] = static_cast<float>(rel[0]);
            ir.timestamp = t;
            red.data[0] = static_cast<float>(rel[1]);
            red.timestamp = t;
            // The raw event took the last slot. With a buffer of one event, this call returns raw,
            // the next one IR and the third red. Both early returns also skip the log counter
            // below, so these sample ends do not count towards the next log line.
            if (!out.room()) {
                parked_ir = parked_red = true;
                return;
            }
            out.emit(ir);
            if (!out.room()) {
                parked_red = true;
                return;
            }
            out.emit(red);
        }
        // The counter is compared before it is raised, so the line comes on the sample end after
        // the quiet ones, and counting starts again. It also runs while logging is off.
        if (log_counter++ >= DATA_LOG_QUIET_SAMPLE_ENDS) {
            log_counter = 0;
            if (log.enabled())
                log.line(
                    "D/SensorsBio: HrmSensor_common::readEvents enabled : %d, data : %f, %f, %f, "
                    "%f, %f\n",
                    1, raw.data[0], raw.data[1], raw.data[2], raw.data[3], raw.data[4]);
        }
    }

    const Sensors sensors;
    LineWriter& log;
    int32_t rel[HRM_REL_VALUES] = {};
    int32_t abs[HRM_ABS_CHANNELS] = {};
    sensors_event_t raw;
    sensors_event_t ir;
    sensors_event_t red;
    sensors_event_t grip;
    float grip_value = 0.0f;
    bool parked_ir = false;
    bool parked_red = false;
    int log_counter = 0;
};

// Records read ahead and not yet decoded, kept at the front of a flat array.
template <size_t kCapacity>
class RecordBuffer {
public:
    bool empty() const { return next == end; }
    // True when decoding the held records would complete a sample, so that the caller can do
    // without a read.
    bool holdsSampleEnd() const {
        for (size_t i = next; i < end; ++i)
            if (records[i].type == EV_SYN) return true;
        return false;
    }
    // front and pop need a non-empty buffer; neither checks.
    const input_event& front() const { return records[next]; }
    void pop() { ++next; }

    // One read of at most want records (and no more than the room left);
    // the records not yet decoded move to the front first.
    ssize_t fill(int fd, size_t want) {
        const size_t kept = end - next;
        // With capacity 7, next 5 and end 7, two records move to the front and at most five are
        // read in behind them. The ranges may overlap, hence memmove.
        if (kept > 0 && next > 0) memmove(records, records + next, kept * sizeof(input_event));
        next = 0;
        end = kept;
        if (want > kCapacity - kept) want = kCapacity - kept;
        // A full buffer makes no system call and reports 0, which callers treat like a read that
        // brought nothing.
        if (want == 0) return 0;
        const ssize_t n = read(fd, records + kept, want * sizeof(input_event));
        if (n > 0) end += static_cast<size_t>(n) / sizeof(input_event);
        return n;
    }

private:
    input_event records[kCapacity];
    size_t next = 0;
    size_t end = 0;
};

pollfd slot(int fd) {
    return pollfd{fd, POLLIN, 0};
}

// The four slots of the design: three input devices and a wake pipe.
class PollSlots {
public:
    explicit PollSlots(const KernelPipes& pipes) {
        // Nothing here writes to the wake pipe. While its write end is open its slot stays quiet,
        // yet poll still has four descriptors to look at.
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) abort();
        for (int s = 0; s < kStreams; ++s) slots[s] = slot(pipes.readEnd(static_cast<Stream>(s)));
        slots[kStreams] = slot(wake[0]);
    }
    ~PollSlots() {
        close(wake[0]);
        close(wake[1]);
    }
    // An interrupted poll starts again with the full timeout, and any other error aborts, so the
    // result is not negative. It is 0 only when a timeout ran out, which -1 rules out.
    int wait(int timeout) {
        int ready;
        do {
            ready = ::poll(slots, kStreams + 1, timeout);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) abort();
        return ready;
    }
    pollfd& operator[](int i) { return slots[i]; }

private:
    int wake[2];
    pollfd slots[kStreams + 1];
};

class DesignShapedLoop : public EventReader {
public:
    DesignShapedLoop(KernelPipes& pipes, Sensors sensors, bool logging)
        : log(logging),
          decoder(sensors, log),
          slots(pipes),
          hrm_fd(pipes.readEnd(kHrmStream)),
          grip_fd(pipes.readEnd(kGripStream)) {}

    // Each pass asks the streams that are readable or have something pending, then polls again.
    // The first pass of a new reader finds no readiness set and goes straight to the poll.
    int poll(sensors_event_t* data, int count) override {
        int total = 0;
        for (;;) {
            for (int i = 0; i < kStreams; ++i) {
                // Records already read no longer make the pipe readable, so without this test the
                // call could sleep while holding a finished sample.
                const bool pending = i == kHrmStream ? decoder.hasParked() || hrm.holdsSampleEnd()
                                                     : i == kGripStream && grip.holdsSampleEnd();
                if (!(slots[i].revents & kReadable) && !pending) continue;
                Out out{data, count, 0};
                if (i == kHrmStream) askHrm(out);
                if (i == kGripStream) askGrip(out);
                // Readiness is used up by one ask. If the buffer fills in mid-pass, the slots not
                // yet visited keep theirs for the next call.
                slots[i].revents = 0;
                if (out.written == 0) {
                    if (log.enabled())
                        log.line("E/Sensors: pollEvents, readEvents nb = %d, i = %d\n", 0, i);
                    continue;
                }
                data += out.written;
                count -= out.written;
                total += out.written;
                if (count == 0) return total;
            }
            // With nothing written yet the call may sleep; with events in hand it only looks for
            // more, and returns them when no slot is ready.
            const int ready = slots.wait(total == 0 ? -1 : 0);
            if (ready == 0) return total;
        }
    }

private:
    // Does at most one read. A 14-record sample takes two asks: the first 7 records only store
    // values and write no event, the next 7 end with the sync record. Parked events are an ask of
    // their own, which keeps new samples from overwriting them.
    void askHrm(Out& out) {
        if (decoder.hasParked()) {
            decoder.deliverParked(out);
            return;
        }
        if (!hrm.holdsSampleEnd() && hrm.fill(hrm_fd, 7) <= 0) return;
        while (!hrm.empty()) {
            decoder.hrmRecord(hrm.front(), out);
            hrm.pop();
            // Records after this one stay in the buffer for the next ask.
            if (!out.room()) return;
        }
    }

    // Four records are two grip samples. With room for only one event, the second sample stays
    // buffered and is handed out later without a read.
    void askGrip(Out& out) {
        if (!grip.holdsSampleEnd() && grip.fill(grip_fd, 4) <= 0) return;
        while (out.room() && !grip.empty()) {
            decoder.gripRecord(grip.front(), out);
            grip.pop();
        }
    }

    // Declared before the decoder, which keeps a reference to it, so it is built first and
    // destroyed last.
    LineWriter log;
    Decoder decoder;
    PollSlots slots;
    int hrm_fd;
    int grip_fd;
    RecordBuffer<7> hrm;
    RecordBuffer<4> grip;
};

// The old flags are read first so that the others survive. Status flags belong to the open pipe
// end, not to the descriptor number, so duplicates of this read end become non-blocking too.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Enough for the largest caller buffer of the benchmark.
constexpr size_t kMostRecords = 256 * 14;

class BestLoop : public EventReader {
public:
    BestLoop(KernelPipes& pipes, Sensors sensors)
        : log(false),
          sensors(sensors),
          decoder(sensors, log),
          slots(pipes),
          hrm_fd(pipes.readEnd(kHrmStream)),
          grip_fd(pipes.readEnd(kGripStream)) {
        setNonBlocking(hrm_fd);
        setNonBlocking(grip_fd);
    }

    int poll(sensors_event_t* data, int count) override {
        Out out{data, count, 0};
        // Must come before any decoding, since a new sample end would overwrite the parked events.
        decoder.deliverParked(out);
        for (;;) {
            while (out.room() && !hrm.empty()) {
                decoder.hrmRecord(hrm.front(), out);
                hrm.pop();
            }
            while (out.room() && !grip.empty()) {
                decoder.gripRecord(grip.front(), out);
                grip.pop();
            }
            // Past this point there is room left, so both loops above ended on empty buffers and
            // the fills below have the full capacity.
            if (!out.room()) return out.written;
            // Records for the room left, in whole samples of the longer layout.
            const size_t room = static_cast<size_t>(out.count - out.written);
            // Rounded up: room for 8 events at 3 per sample asks for 3 samples, or 42 records.
            // Whatever does not fit stays buffered or parked. With 256 events at 1 per sample this
            // reaches exactly kMostRecords.
            const size_t samples = (room + sensors.hrm_events - 1) / sensors.hrm_events;
            bool got = hrm.fill(hrm_fd, samples * 14) > 0;
            // The fill stands first in the condition so that grip is read even when the heart-rate
            // read already brought records.
            if (sensors.grip) got = grip.fill(grip_fd, room * 2) > 0 || got;
            if (got) continue;
            if (out.written > 0) return out.written;
            // Reached only when neither read brought anything and there is nothing to return. The
            // non-blocking descriptors are what let an empty pipe lead here instead of holding up
            // the read.
            slots.wait(-1);
        }
    }

private:
    LineWriter log;
    const Sensors sensors;
    Decoder decoder;
    PollSlots slots;
    int hrm_fd;
    int grip_fd;
    RecordBuffer<kMostRecords> hrm;
    RecordBuffer<kMostRecords> grip;
};

class CountOnlyReader : public EventReader {
public:
    CountOnlyReader(KernelPipes& pipes, Sensors sensors)
        : sensors(sensors),
          slots(pipes),
          hrm_fd(pipes.readEnd(kHrmStream)),
          grip_fd(pipes.readEnd(kGripStream)) {
        setNonBlocking(hrm_fd);
        setNonBlocking(grip_fd);
    }

    // The caller's buffer and its size are ignored, so the result may exceed count.
    int poll(sensors_event_t*, int) override {
        for (;;) {
            int events = sampleEnds(hrm_fd) * sensors.hrm_events;
            if (sensors.grip) events += sampleEnds(grip_fd);
            if (events > 0) return events;
            slots.wait(-1);
        }
    }

private:
    // Only sync records count, so a sample split over two reads is counted once, by the read that
    // brings its end.
    int sampleEnds(int fd) {
        const ssize_t n = read(fd, records, sizeof(records));
        int ends = 0;
        // The cast keeps the division signed: a failed read gives -1, which divides to 0 and skips
        // the loop, where an unsigned division would give a huge bound.
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i)
            ends += records[i].type == EV_SYN;
        return ends;
    }

    const Sensors sensors;
    PollSlots slots;
    int hrm_fd;
    int grip_fd;
    input_event records[kMostRecords];
};

}  // namespace

const char* readerName(ReaderKind kind) {
    switch (kind) {
        case ReaderKind::kModule:
            return "module";
        case ReaderKind::kDesignShaped:
            return "design-shaped";
        case ReaderKind::kBest:
            return "best";
        case ReaderKind::kCountOnly:
            return "count-only";
    }
    return "";
}

// The caller owns the reader. All but the module use the descriptors of pipes directly without
// closing them, so pipes must outlive the reader. Only the design-shaped loop takes the logging
// flag.
std::unique_ptr<EventReader> makeReader(ReaderKind kind, KernelPipes& pipes, Sensors sensors,
                                        bool logging) {
    switch (kind) {
        case ReaderKind::kModule:
            return std::unique_ptr<EventReader>(new ModuleReader(pipes, sensors));
        case ReaderKind::kDesignShaped:
            return std::unique_ptr<EventReader>(new DesignShapedLoop(pipes, sensors, logging));
        case ReaderKind::kBest:
            return std::unique_ptr<EventReader>(new BestLoop(pipes, sensors));
        case ReaderKind::kCountOnly:
            return std::unique_ptr<EventReader>(new CountOnlyReader(pipes, sensors));
    }
    return nullptr;
}

}  // namespace bench

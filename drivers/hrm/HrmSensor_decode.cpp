// The heart-rate driver's poll side: input records decoded into the events
// of the active mode, flush answers, flicker measurement and parked events.
#define LOG_TAG "SensorsBio"

#include "drivers/hrm/HrmSensor_common.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include "drivers/base/log_macros.h"

namespace {

// Read direction, type 0xFD, number 1, size 8; the buffer really is 1024 bytes.
// The same 32 bits on every target, cast to what the C library's ioctl
// takes: bionic's ioctl(int, int, ...), glibc's ioctl(int, unsigned long, ...).
constexpr uint32_t kFlickerSamplesRequest = 0x8008FD01;
#if defined(__BIONIC__)
using IoctlRequest = int;
#else
using IoctlRequest = unsigned long;
#endif
constexpr size_t kFlickerBufferSize = 1024;

// Kernel values arrive offset by one. The subtraction is done on the unsigned
// word, so the lowest value wraps to the highest instead of overflowing.
int32_t storedValue(int32_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) - 1u);
}

// The latest value of every axis, one set for the module and kept across
// calls and samples: a sample that lacks a code reuses its previous value.
// Two open poll devices may decode on two polling threads at once, so each
// value is an atomic word. Relaxed: a value stands alone, nothing else is
// published through it, and a sequentially consistent store would fence
// every record.
class AxisValue {
public:
    operator int32_t() const { return word.load(std::memory_order_relaxed); }
    AxisValue& operator=(int32_t value) {
        word.store(value, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<int32_t> word{0};
};
AxisValue rel_values[HRM_REL_VALUES];
AxisValue abs_values[HRM_ABS_CHANNELS];

// A record that completes an event: a sync record or a flush answer.
bool endsEvent(const input_event& record) {
    return record.type == EV_SYN || (record.type == EV_REL && record.code == HRM_FLUSH_CODE);
}

}  // namespace

struct HrmSensor_common::EventOut {
    sensors_event_t* data;
    int count;
    int written;

    bool room() const { return written < count; }
    void emit(const sensors_event_t& event) { data[written++] = event; }
};

// One test of all flags, without a loop or a branch per flag: on the event
// path there is usually nothing parked.
bool HrmSensor_common::hasParkedEvents() const {
    static_assert(kModes == MODE_LED_IR_RED + 1, "a flag per mode");
    return pending_flags[MODE_HRM] | pending_flags[MODE_AMBIENT] | pending_flags[MODE_PROX] |
           pending_flags[MODE_LED_IR] | pending_flags[MODE_LED_RED] |
           pending_flags[MODE_LED_IR_RED] | (owed_completions != 0);
}

bool HrmSensor_common::hasPendingEvents() const {
    return hasParkedEvents() || input_reader.holds(endsEvent);
}

int HrmSensor_common::readEvents(sensors_event_t* data, int count) {
    if (count < 1) {
        LOGE("HrmSensor_common::count is small(%d)", count);
        return 0;
    }
    EventOut out{data, count, 0};

    if (hasParkedEvents()) {
        // Completions first: they are owed whatever runs now.
        emitOwedCompletions(out);
        const int completions = out.written;
        for (int mode = MODE_HRM; mode < kModes; ++mode) {
            if (!pending_flags[mode]) continue;
            if (!out.room()) break;
            pending_flags[mode] = false;
            out.emit(mode_events[mode]);
        }
        // Parked events of a mode that has since been switched off are dropped.
        if (out.written > 0) return active_mode != MODE_OFF ? out.written : completions;
    }

    // Records left in the ring when the caller's buffer filled are delivered
    // without a read: the descriptor may have nothing, and it blocks.
    if (!input_reader.holds(endsEvent)) {
        if (!inputReadable()) return out.written;
        ssize_t filled = input_reader.fill(input_fd);
        if (filled < 0) {
            if (filled == -EINVAL) frame.noteLost();
            LOGE(
                "HrmSensor_common::readEvents, received partial events or failed to read events "
                "(%d, %d)",
                input_fd, static_cast<int>(filled));
            return static_cast<int>(filled);
        }
        if (filled == 0) {
            LOGE("HrmSensor_common::readEvents, received no events (%d, %d)", input_fd, 0);
            return 0;
        }
    }

    // A sample end stops the walk: its events are made here, outside the
    // loop over the records.
    bool sample_ended;
    do {
        sample_ended = false;
        input_reader.consume(
            [&](const input_event& record) { return handleRecord(record, out, sample_ended); });
        if (!sample_ended) break;
        sampleEnd(out);
    } while (out.room());
    return out.written;
}

// Whether the walk over the ring goes on: not at a sample end, which is
// marked for readEvents to complete, nor once the caller's buffer is full.
// Small enough to be inlined into the walk: the value records of every
// sample take this path, and write no event, so the room is not asked after
// them; flush answers and faulty records go out of line.
inline bool HrmSensor_common::handleRecord(const input_event& record, EventOut& out,
                                           bool& sample_ended) {
    if (record.type == EV_ABS && record.code < HRM_ABS_CHANNELS) {
        abs_values[record.code] = storedValue(record.value);
        frame.noteValue();
        return true;
    }
    if (record.type == EV_REL && record.code < HRM_REL_VALUES) {
        rel_values[record.code] = storedValue(record.value);
        frame.noteValue();
        return true;
    }
    if (record.type == EV_SYN) {
        const InputFrame::End end = frame.end(record.code);
        if (end == InputFrame::End::kSample) {
            frame_time_us = kernel::recordTimeUs(record);
            sample_ended = true;
            return false;
        }
        if (end != InputFrame::End::kNoSample && end != InputFrame::End::kDiscardedSync)
            resynchronise(end, kernel::recordTimeUs(record), out);
    } else {
        handleOtherRecord(record, out);
    }
    return out.room();
}

// At the overflow marker, the flushes whose answers the kernel may have
// thrown away are completed; once the discarded records end, the channels,
// which the kernel sends only when they change, are read back.
void HrmSensor_common::resynchronise(InputFrame::End end, int64_t record_us, EventOut& out) {
    if (end == InputFrame::End::kOverflow) {
        LOGW("HrmSensor_common::readEvents, events dropped by the kernel");
        for (int mode = MODE_HRM; mode <= MODE_LED_RED; ++mode) {
            const int owed = flush_ledger.dropped(handleOfMode(mode), record_us);
            owed_per_mode[mode] += owed;
            owed_completions += owed;
        }
        // In their place among the events; what finds no room is parked.
        emitOwedCompletions(out);
        return;
    }
    bool failed = false;
    for (int channel = 0; channel < HRM_ABS_CHANNELS; ++channel) {
        input_absinfo axis{};
        if (ioctl(input_fd, EVIOCGABS(channel), &axis) != 0)
            failed = true;
        else
            abs_values[channel] = storedValue(axis.value);
    }
    if (failed && !readback_failure_logged) {
        readback_failure_logged = true;
        LOGE("HrmSensor_common::readEvents, channels not read back after a drop");
    }
}

void HrmSensor_common::emitOwedCompletions(EventOut& out) {
    for (int mode = MODE_HRM; mode <= MODE_LED_RED && owed_completions != 0; ++mode) {
        while (owed_per_mode[mode] != 0 && out.room()) {
            --owed_per_mode[mode];
            --owed_completions;
            out.emit(flush_events[mode]);
        }
    }
}

void HrmSensor_common::handleOtherRecord(const input_event& record, EventOut& out) {
    switch (record.type) {
        case EV_REL:
            if (record.code == HRM_FLUSH_CODE) {
                frame.noteFlush();
                const int handle = record.value;
                if (!isHrmHandle(handle))
                    LOGE("HrmSensor_common::invalid value(handle:%d)", handle);
                else if (flush_ledger.answer(handle, kernel::recordTimeUs(record)))
                    out.emit(flush_events[modeOfHandle(handle)]);
            } else {
                LOGE("HrmSensor_common::unknown event (type=%d, code=%d)", EV_REL, record.code);
            }
            return;
        case EV_ABS:
            LOGE("HrmSensor_common::invalid value(handle:%d)", record.value);
            return;
        default:
            LOGE("HrmSensor_common: unknown event (type=%d, code=%d)", record.type, record.code);
    }
}

// When the buffer fills, the events still owed are parked and the rest of the
// sample end is skipped.
void HrmSensor_common::sampleEnd(EventOut& out) {
    // Read before the mode: a disable forgets the last proximity value only
    // once it has switched the mode away, so a sample decoded as proximity
    // never sees that reset and reports its level again.
    const int last_prox = last_prox_value.load(std::memory_order_acquire);
    // Acquire: enable opens /dev/max_hrm before it switches to the ambient
    // mode, and the measurement must see that descriptor.
    const int mode = active_mode.load(std::memory_order_acquire);
    // A frame the kernel made before the running mode's write returned
    // belongs to the mode before: frames carry no mode, so it makes no event
    // rather than a wrong one.
    const int64_t written_us = mode_written_us.load(std::memory_order_relaxed);
    const bool made_before = written_us != 0 && kernel::stampedBefore(frame_time_us, written_us);
    if (!made_before && !emitModeEvents(mode, last_prox, out)) return;

    // exchange: a request arriving meanwhile is not lost. The plain load
    // first keeps the locked exchange off the usual path; relaxed, as no data
    // travels with the flag.
    if (ambient_stop_pending.load(std::memory_order_relaxed) != 0 &&
        ambient_stop_pending.exchange(0, std::memory_order_relaxed) != 0) {
        sensors_event_t& stop = mode_events[MODE_AMBIENT];
        stop.data[0] = AMBIENT_STATUS_MARKER;
        stop.data[1] = static_cast<float>(F_STOP_AMBIENT);
        stop.timestamp = getTimestamp();
        LOGD("HrmSensor_common:: F_STOP_AMBIENT");
        if (!out.room()) {
            pending_flags[MODE_AMBIENT] = true;
            return;
        }
        out.emit(stop);
    }
    if (log_counter++ >= DATA_LOG_QUIET_SAMPLE_ENDS) logSample(mode);
}

// The events of a sample in mode; false when some were parked.
bool HrmSensor_common::emitModeEvents(int mode, int last_prox, EventOut& out) {
    switch (mode) {
        case MODE_HRM: {
            if (debug_level != 0) {
                unsigned int channels[HRM_ABS_CHANNELS];
                for (int i = 0; i < HRM_ABS_CHANNELS; ++i)
                    channels[i] = static_cast<uint32_t>(abs_values[i]);
                saveChData(channels, rel_values[0], rel_values[1]);
            }
            const int64_t t = getTimestamp();
            sample_time = t;
            fillRawPpg(t);
            out.emit(mode_events[MODE_HRM]);
            // Relaxed: the mask only says which events to add.
            const uint32_t leds = enabled_mode_mask.load(std::memory_order_relaxed) &
                                  (modeBit(MODE_LED_IR) | modeBit(MODE_LED_RED));
            if (leds != 0 &&
                !emitLedEvents(out, leds & modeBit(MODE_LED_IR), leds & modeBit(MODE_LED_RED), t))
                return false;
            break;
        }
        case MODE_AMBIENT:
            decodeAmbient();
            out.emit(mode_events[MODE_AMBIENT]);
            break;
        case MODE_PROX:
            decodeProximity(last_prox, out);
            break;
        case MODE_LED_IR:
        case MODE_LED_RED:
            mode_events[mode].data[0] = static_cast<float>(rel_values[mode == MODE_LED_IR ? 0 : 1]);
            mode_events[mode].timestamp = getTimestamp();
            out.emit(mode_events[mode]);
            break;
        case MODE_LED_IR_RED: {
            const int64_t t = getTimestamp();
            sample_time = t;
            if (enabled_mode_mask.load(std::memory_order_relaxed) & modeBit(MODE_HRM)) {
                fillRawPpg(t);
                out.emit(mode_events[MODE_HRM]);
            }
            if (!emitLedEvents(out, true, true, t)) return false;
            break;
        }
        default:
            break;
    }
    return true;
}

void HrmSensor_common::fillRawPpg(int64_t t) {
    sensors_event_t& raw = mode_events[MODE_HRM];
    for (int i = 0; i < HRM_REL_VALUES; ++i) raw.data[i] = static_cast<float>(rel_values[i]);
    raw.timestamp = t;
}

// Parks what finds no room (the templates already hold the sample) and then
// returns false.
bool HrmSensor_common::emitLedEvents(EventOut& out, bool ir, bool red, int64_t t) {
    if (ir) {
        mode_events[MODE_LED_IR].data[0] = static_cast<float>(rel_values[0]);
        mode_events[MODE_LED_IR].timestamp = t;
    }
    if (red) {
        mode_events[MODE_LED_RED].data[0] = static_cast<float>(rel_values[1]);
        mode_events[MODE_LED_RED].timestamp = t;
    }
    if (ir) {
        if (!out.room()) {
            pending_flags[MODE_LED_IR] = true;
            pending_flags[MODE_LED_RED] = red;
            return false;
        }
        out.emit(mode_events[MODE_LED_IR]);
    }
    if (red) {
        if (!out.room()) {
            pending_flags[MODE_LED_RED] = true;
            return false;
        }
        out.emit(mode_events[MODE_LED_RED]);
    }
    return true;
}

void HrmSensor_common::decodeAmbient() {
    sensors_event_t& event = mode_events[MODE_AMBIENT];
    event.data[0] = static_cast<float>(rel_values[0]);
    event.data[1] = 0.0f;
    const int status = rel_values[1];
    const bool adi = chip_type == kChipAdi;
    if (adi) {
        const uint32_t ir = static_cast<uint32_t>(abs_values[7]);
        const uint32_t light =
            (ir >> 2) < ADI_CHANNEL7_QUARTER_LIMIT ? ir : static_cast<uint32_t>(abs_values[3]);
        event.data[0] = static_cast<float>(light);
        event.data[1] = static_cast<float>(status);
    }
    if (adi || isMaximFlickerChip()) {
        switch (status) {
            case F_ERR_I2C:
                event.data[0] = AMBIENT_STATUS_MARKER;
                event.data[1] = static_cast<float>(F_ERR_I2C);
                LOGE("HrmSensor_common:: F_ERR_I2C");
                break;
            case F_ERR_PWELL:
                event.data[0] = AMBIENT_STATUS_MARKER;
                event.data[1] = static_cast<float>(F_ERR_PWELL);
                LOGE("HrmSensor_common:: F_ERR_PWELL");
                break;
            case F_MEASURE_FLICKER:
                event.data[0] = AMBIENT_FLICKER_MARKER;
                if (adi)
                    measureAdiFlicker(event);
                else
                    measureMaximFlicker(event);
                break;
            default:
                break;
        }
    }
    event.timestamp = getTimestamp();
}

bool HrmSensor_common::readFlickerSamples(int fd, unsigned char* buffer) {
    memset(buffer, 0, kFlickerBufferSize);
    int result = ioctl(fd, static_cast<IoctlRequest>(kFlickerSamplesRequest), buffer);
    if (result < 0) {
        LOGE("HrmSensor_common::ioctl error(%d)", result);
        return false;
    }
    return true;
}

void HrmSensor_common::measureAdiFlicker(sensors_event_t& event) {
    const int fd = hrm_dev_fd;
    if (getCurFlickeringFreq == nullptr || flicker_lib == nullptr || fd < 0) {
        LOGE("HrmSensor_common::flicker lib open fail");
        return;
    }
    unsigned char buffer[kFlickerBufferSize];
    if (!readFlickerSamples(fd, buffer)) return;
    const int frequency = getCurFlickeringFreq(buffer);
    LOGD("HrmSensor_common:: FAR = %d", frequency);
    event.data[1] = static_cast<float>(frequency);
}

void HrmSensor_common::measureMaximFlicker(sensors_event_t& event) {
    const int fd = hrm_dev_fd;
    if (flickerDetectArray == nullptr || fd < 0 || flickerInit == nullptr || flickerExit == nullptr)
        return;
    unsigned char buffer[kFlickerBufferSize];
    if (!readFlickerSamples(fd, buffer)) return;
    flickerInit();
    const int frequency = flickerDetectArray(buffer);
    LOGD("HrmSensor_common:: FAR = %d", frequency);
    flickerExit();
    event.data[1] = static_cast<float>(frequency);
}

// last is last_prox_value as the sample end read it.
void HrmSensor_common::decodeProximity(int last, EventOut& out) {
    const float value = rel_values[0] >= prox_threshold ? PROX_NEAR : PROX_FAR;
    sensors_event_t& event = mode_events[MODE_PROX];
    event.data[0] = value;
    event.timestamp = getTimestamp();
    if (value == static_cast<float>(last)) return;
    out.emit(event);
    // A reset by enable() that came in meanwhile wins, so the next sample is
    // delivered again.
    last_prox_value.compare_exchange_strong(last, static_cast<int>(value));
}

// Every DATA_LOG_QUIET_SAMPLE_ENDS + 1 sample ends.
void HrmSensor_common::logSample(int mode) {
    log_counter = 0;
    if (mode == MODE_LED_IR_RED) {
        LOGD("HrmSensor_common::readEvents enabled : %d, data : %f, %f", mode,
             mode_events[MODE_LED_IR].data[0], mode_events[MODE_LED_RED].data[0]);
        return;
    }
    const float* values = mode_events[mode].data;
    LOGD("HrmSensor_common::readEvents enabled : %d, data : %f, %f, %f, %f, %f", mode, values[0],
         values[1], values[2], values[3], values[4]);
}

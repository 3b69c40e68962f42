#define LOG_TAG "SensorsBio"

#include "drivers/grip/GripSensor.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include "drivers/base/input_clock.h"
#include "drivers/base/log_macros.h"
#include "drivers/base/sensor_constants.h"

namespace {

constexpr float kGripScale = 5.0f;

// What a REL 9 record of value v stores: the kernel reports the state plus
// one; widened first, as any 32-bit value may arrive.
float streamValue(int32_t v) {
    return static_cast<float>(static_cast<int64_t>(v) - 1) * kGripScale;
}

// A record that completes an event: a sync record or a flush answer.
bool endsEvent(const input_event& record) {
    return record.type == EV_SYN || (record.type == EV_REL && record.code == GRIP_FLUSH_CODE);
}

// A waiting initial state in one word: a mark, the low 31 bits of the
// reports counter as it was before the read, and the axis value.
constexpr uint64_t kStateWaits = 1ull << 63;
constexpr uint32_t kReportsBits = 0x7fffffffu;

uint64_t waitingState(uint32_t seen_reports, int32_t value) {
    return kStateWaits | static_cast<uint64_t>(seen_reports & kReportsBits) << 32 |
           static_cast<uint32_t>(value);
}
uint32_t seenReportsOf(uint64_t state) {
    return static_cast<uint32_t>(state >> 32) & kReportsBits;
}
int32_t valueOf(uint64_t state) {
    return static_cast<int32_t>(static_cast<uint32_t>(state));
}

// std::atomic<T>::is_always_lock_free is C++17; the builtin says the same.
static_assert(__atomic_always_lock_free(sizeof(uint64_t), 0),
              "the initial state is shared with the poll thread without a lock");

}  // namespace

GripSensor::GripSensor() : GripSensor(nullptr) {}

GripSensor::GripSensor(InputDescriptor input) : GripSensor(&input) {}

GripSensor::GripSensor(const InputDescriptor* adopted)
    : SensorBase(nullptr, kernel::input::kGrip, adopted),
      enabled(0),
      input_reader(GRIP_RING_RECORDS),
      pending_event{},
      pending_state(0),
      reports(0),
      sysfs_dir(input_fd >= 0 ? event_node : ""),
      flush_event{},
      owed_completions(0),
      flush_ledger(HANDLE_GRIP, 1) {
    pending_event.version = sizeof(sensors_event_t);
    pending_event.sensor = HANDLE_GRIP;
    pending_event.type = SENSOR_TYPE_GRIP;

    flush_event.version = META_DATA_VERSION;
    flush_event.type = SENSOR_TYPE_META_DATA;
    flush_event.meta_data.what = META_DATA_FLUSH_COMPLETE;
    flush_event.meta_data.sensor = HANDLE_GRIP;

    allocation_failed = !input_reader.allocated();
    LOGI("GripSensor: generated");
}

GripSensor::~GripSensor() {
    if (enabled.load() != 0) enable(HANDLE_GRIP, 0);
}

int GripSensor::enable(int handle, int en) {
    // The service's flag is a boolean and the kernel takes only 0 or 1, so
    // any non-zero value switches the sensor on.
    const int value = en != 0 ? 1 : 0;
    if (value == enabled.load()) return 0;
    LOGI("GripSensor: enable handle = %d en = %d", handle, en);
    if (value == 0) {
        // A disable takes effect whatever the kernel answers: the service
        // never retries one.
        enabled.store(0);
        return writeEnable(0);
    }
    // Before the sensor is on: every grip value delivered from here on is
    // at least as new as the state read below.
    const uint32_t seen_reports = reports.load();
    // Before the write: the first report after it must find the sensor on.
    enabled.store(1);
    const int result = writeEnable(1);
    if (result != 0) {
        // The kernel kept its state, and so does the driver: a retry writes
        // again.
        enabled.store(0);
        return result;
    }
    readInitialState(seen_reports);
    return 0;
}

int GripSensor::writeEnable(int value) {
    if (inputGone()) return -ENODEV;
    const kernel::File file = sysfs_dir.open(kernel::path::kEnable, O_RDWR);
    if (!file.isOpen()) {
        LOGE("GripSensor: enable error fd = %d", file.descriptor());
        return -1;
    }
    const int result = file.storeDecimal(value);
    if (result != 0) LOGE("GripSensor: enable write error(%d)", result);
    return result;
}

int GripSensor::setInitialState() {
    readInitialState(reports.load());
    return 0;
}

// The enabling stores its state and then reads the counter; the poll thread
// counts a value and then reads the state (reporting). Both in sequentially
// consistent order, so one of the two sees the other: a value delivered
// since seen_reports withdraws the state read, here or there. Should the
// poll thread take the state in between, the counter in it tells.
void GripSensor::readInitialState(uint32_t seen_reports) {
    int32_t value;
    if (!readAxis(&value)) return;
    uint64_t waiting = waitingState(seen_reports, value);
    pending_state.store(waiting);
    if (reports.load() != seen_reports) pending_state.compare_exchange_strong(waiting, 0);
}

bool GripSensor::readAxis(int32_t* value) {
    input_absinfo axis{};
    if (ioctl(input_fd, EVIOCGABS(GRIP_STATE_AXIS), &axis) != 0) return false;
    LOGI("GripSensor: setInitialState(%d)", axis.value);
    *value = axis.value;
    return true;
}

// A grip value goes to the service: counted before it is handed out, so an
// enabling that reads the axis from here on keeps its state. A state whose
// read began before the count only repeats the value or is older, and is
// withdrawn; one read since stays.
void GripSensor::reporting() {
    const uint32_t count = reports.load(std::memory_order_relaxed) + 1;
    reports.store(count);
    uint64_t waiting = pending_state.load();
    if (waiting != 0 && seenReportsOf(waiting) != (count & kReportsBits))
        pending_state.compare_exchange_strong(waiting, 0);
}

// The axis value as the enabling reports it: unscaled, stamped now.
sensors_event_t& GripSensor::stateEvent(float value) {
    pending_event.data[0] = value;
    pending_event.timestamp = getTimestamp();
    return pending_event;
}

int GripSensor::setDelay(int /*handle*/, int64_t ns) {
    return sysfs_dir.storeDecimal(kernel::path::kPollDelay, ns);
}

bool GripSensor::hasPendingEvents() const {
    return owed_completions != 0 || pending_state.load(std::memory_order_relaxed) != 0 ||
           input_reader.holds(endsEvent);
}

int GripSensor::readEvents(sensors_event_t* data, int count) {
    if (count < 1) {
        LOGE("GripSensor: count is small(count=%d)", count);
        return 0;
    }
    int written = 0;
    emitOwedCompletions(data, count, &written);
    if (written != 0) return written;
    // The plain load first keeps the locked exchange off the usual path;
    // relaxed, as the word carries all it says.
    if (pending_state.load(std::memory_order_relaxed) != 0) {
        const uint64_t waiting = pending_state.exchange(0, std::memory_order_relaxed);
        const uint32_t delivered = reports.load(std::memory_order_relaxed) & kReportsBits;
        if (waiting != 0 && seenReportsOf(waiting) == delivered) {
            data[0] = stateEvent(static_cast<float>(valueOf(waiting)));
            return enabled.load(std::memory_order_relaxed) != 0 ? 1 : 0;
        }
        // Withdrawn: what follows reads only what the poll allows.
    }

    // Records left in the ring when the caller's buffer filled are delivered
    // without a read: the descriptor may have nothing, and it blocks. So
    // may it when the call came for a state that was withdrawn since.
    if (!input_reader.holds(endsEvent)) {
        if (!inputReadable()) return 0;
        ssize_t filled = input_reader.fill(input_fd);
        if (filled < 0) {
            if (filled == -EINVAL) frame.noteLost();
            LOGE("GripSensor: wrong fill(%d)", static_cast<int>(filled));
            return 0;
        }
        if (filled == 0) {
            LOGE("GripSensor: no fill(%d)", static_cast<int>(filled));
            return 0;
        }
    }

    const input_event* event;
    while (written < count && input_reader.readEvent(&event)) {
        if (event->type == EV_REL) {
            if (event->code == GRIP_STATE_CODE) {
                pending_event.data[0] = streamValue(event->value);
                frame.noteValue();
                LOGI("GripSensor: grip data = %d", event->value);
            } else if (event->code == GRIP_FLUSH_CODE) {
                if (flush_ledger.answer(HANDLE_GRIP, kernel::recordTimeUs(*event)))
                    data[written++] = flush_event;
                frame.noteFlush();
            } else {
                LOGE("GripSensor: unknown code (code=%d)", event->code);
            }
        } else if (event->type == EV_SYN) {
            const bool carried_value = frame.hasValues();
            switch (frame.end(event->code)) {
                case InputFrame::End::kSample: {
                    const bool on = enabled.load(std::memory_order_relaxed) != 0;
                    if (on && carried_value) reporting();
                    pending_event.timestamp = getTimestamp();
                    if (on) data[written++] = pending_event;
                    break;
                }
                case InputFrame::End::kOverflow:
                    LOGW("GripSensor::readEvents, events dropped by the kernel");
                    // In their place among the events; what finds no room
                    // waits for the next call.
                    owed_completions +=
                        flush_ledger.dropped(HANDLE_GRIP, kernel::recordTimeUs(*event));
                    emitOwedCompletions(data, count, &written);
                    break;
                case InputFrame::End::kResync: {
                    // A change of state may be among what the kernel threw
                    // away: the state is read again and reported as the
                    // stream reports it, so a state that did not change
                    // shows no change.
                    int32_t value;
                    if (!readAxis(&value)) break;
                    const sensors_event_t& state = stateEvent(streamValue(value + 1));
                    if (enabled.load(std::memory_order_relaxed) != 0) {
                        reporting();
                        data[written++] = state;
                    }
                    break;
                }
                default:
                    break;
            }
        } else {
            LOGE("GripSensor: unknown event (type=%d, code=%d)", event->type, event->code);
        }
        input_reader.next();
    }
    return written;
}

void GripSensor::emitOwedCompletions(sensors_event_t* data, int count, int* written) {
    while (owed_completions != 0 && *written < count) {
        --owed_completions;
        data[(*written)++] = flush_event;
    }
}

int GripSensor::flush(int handle) {
    if (handle != HANDLE_GRIP) {
        LOGE("GripSensor::flush, wrong handle %d", handle);
        return -1;
    }
    const uint64_t ticket = flush_ledger.begin(HANDLE_GRIP);
    const int result = writeFlushRequest("GripSensor", kernel::path::kGripFlush, HANDLE_GRIP);
    if (result != 0) flush_ledger.cancel(HANDLE_GRIP, ticket);
    return result;
}

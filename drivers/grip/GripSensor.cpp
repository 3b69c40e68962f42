#define LOG_TAG "SensorsBio"

#include "drivers/grip/GripSensor.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include "drivers/base/log_macros.h"
#include "drivers/base/sensor_constants.h"

namespace {

constexpr float kGripScale = 5.0f;

// A record that completes an event: a sync record or a flush answer.
bool endsEvent(const input_event& record) {
    return record.type == EV_SYN || (record.type == EV_REL && record.code == GRIP_FLUSH_CODE);
}

// std::atomic<T>::is_always_lock_free is C++17; the builtin says the same.
static_assert(__atomic_always_lock_free(sizeof(float), 0),
              "the grip value is shared with the poll thread without a lock");

}  // namespace

GripSensor::GripSensor() : GripSensor(nullptr) {}

GripSensor::GripSensor(InputDescriptor input) : GripSensor(&input) {}

GripSensor::GripSensor(const InputDescriptor* adopted)
    : SensorBase(nullptr, kernel::input::kGrip, adopted),
      enabled(0),
      input_reader(GRIP_RING_RECORDS),
      pending_event{},
      pending_flag(false),
      grip_value(0.0f),
      sysfs_dir(input_fd >= 0 ? event_node : ""),
      flush_event{} {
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
    {
        const kernel::File file = sysfs_dir.open(kernel::path::kEnable, O_RDWR);
        if (!file.isOpen()) {
            LOGE("GripSensor: enable error fd = %d", file.descriptor());
            return -1;
        }
        // Before the write: the first report after it must find the sensor on.
        const int previous = enabled.exchange(value);
        const int result = file.storeDecimal(value);
        if (result != 0) {
            // The kernel kept its state, and so does the driver: a retry
            // writes again.
            enabled.store(previous);
            LOGE("GripSensor: enable write error(%d)", result);
            return result;
        }
    }
    if (value != 0) setInitialState();
    return 0;
}

int GripSensor::setInitialState() {
    input_absinfo axis{};
    if (ioctl(input_fd, EVIOCGABS(GRIP_STATE_AXIS), &axis) == 0) {
        LOGI("GripSensor: setInitialState(%d)", axis.value);
        grip_value.store(static_cast<float>(axis.value));
        pending_flag.store(true, std::memory_order_release);
    }
    return 0;
}

int GripSensor::setDelay(int /*handle*/, int64_t ns) {
    return sysfs_dir.storeDecimal(kernel::path::kPollDelay, ns);
}

bool GripSensor::hasPendingEvents() const {
    return pending_flag.load(std::memory_order_acquire) || input_reader.holds(endsEvent);
}

int GripSensor::readEvents(sensors_event_t* data, int count) {
    if (count < 1) {
        LOGE("GripSensor: count is small(count=%d)", count);
        return 0;
    }
    // Acquire: the flag hands over the grip_value that enable stored. The
    // plain load first keeps the locked exchange off the usual path. The
    // other words need no order (relaxed below): each stands alone, and
    // grip_value is otherwise stored and loaded on this thread.
    if (pending_flag.load(std::memory_order_relaxed) &&
        pending_flag.exchange(false, std::memory_order_acquire)) {
        pending_event.data[0] = grip_value.load(std::memory_order_relaxed);
        pending_event.timestamp = getTimestamp();
        data[0] = pending_event;
        return enabled.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    }

    // Records left in the ring when the caller's buffer filled are delivered
    // without a read: the descriptor may have nothing, and it blocks.
    if (!input_reader.holds(endsEvent)) {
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

    int written = 0;
    const input_event* event;
    while (written < count && input_reader.readEvent(&event)) {
        if (event->type == EV_REL) {
            if (event->code == GRIP_STATE_CODE) {
                // The kernel reports the state plus one; widened first, as
                // any 32-bit value may arrive.
                grip_value.store(
                    static_cast<float>(static_cast<int64_t>(event->value) - 1) * kGripScale,
                    std::memory_order_relaxed);
                frame.noteValue();
                LOGI("GripSensor: grip data = %d", event->value);
            } else if (event->code == GRIP_FLUSH_CODE) {
                data[written++] = flush_event;
                frame.noteFlush();
            } else {
                LOGE("GripSensor: unknown code (code=%d)", event->code);
            }
        } else if (event->type == EV_SYN) {
            if (frame.end() == InputFrame::End::kSample) {
                pending_event.data[0] = grip_value.load(std::memory_order_relaxed);
                pending_event.timestamp = getTimestamp();
                if (enabled.load(std::memory_order_relaxed) != 0) data[written++] = pending_event;
            }
        } else {
            LOGE("GripSensor: unknown event (type=%d, code=%d)", event->type, event->code);
        }
        input_reader.next();
    }
    return written;
}

int GripSensor::flush(int handle) {
    if (handle != HANDLE_GRIP) {
        LOGE("GripSensor::flush, wrong handle %d", handle);
        return -1;
    }
    return writeFlushRequest("GripSensor", kernel::path::kGripFlush, HANDLE_GRIP);
}

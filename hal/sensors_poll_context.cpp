#define LOG_TAG "Sensors"

#include "hal/sensors_poll_context.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <type_traits>

#include "drivers/base/MetaEvent.h"
#include "drivers/base/log_macros.h"
#include "drivers/base/sensor_constants.h"
#include "drivers/grip/GripSensor.h"
#include "drivers/hrm/HrmSensor_common.h"

namespace {

// Indexed by handle - HANDLE_LOWEST_ROUTED.
constexpr int kDriverOfHandle[HANDLE_HIGHEST_ROUTED - HANDLE_LOWEST_ROUTED + 1] = {
    DRIVER_HRM, DRIVER_HRM, DRIVER_HRM, DRIVER_HRM, DRIVER_HRM,  DRIVER_HRM,
    DRIVER_HRM, DRIVER_HRM, DRIVER_HRM, -EINVAL,    DRIVER_GRIP,
};

constexpr short kReadable = POLLIN | POLLPRI;
constexpr short kFailed = POLLERR | POLLHUP | POLLNVAL;

sensors_poll_context_t* contextOf(void* dev) {
    return reinterpret_cast<sensors_poll_context_t*>(dev);
}

int poll_device_close(struct hw_device_t* dev) {
    delete contextOf(dev);
    return 0;
}

int poll_device_activate(struct sensors_poll_device_t* dev, int handle, int enabled) {
    return contextOf(dev)->activate(handle, enabled);
}

int poll_device_setDelay(struct sensors_poll_device_t* dev, int handle, int64_t ns) {
    return contextOf(dev)->setDelay(handle, ns);
}

int poll_device_poll(struct sensors_poll_device_t* dev, sensors_event_t* data, int count) {
    return contextOf(dev)->pollEvents(data, count);
}

int poll_device_batch(struct sensors_poll_device_1* dev, int handle, int flags, int64_t period_ns,
                      int64_t timeout) {
    return contextOf(dev)->batch(handle, flags, period_ns, timeout);
}

int poll_device_flush(struct sensors_poll_device_1* dev, int handle) {
    return contextOf(dev)->flush(handle);
}

pollfd pollSlot(int fd) {
    return pollfd{fd, POLLIN, 0};
}

pollfd driverSlot(const SensorBase* driver) {
    return pollSlot(driver != nullptr ? driver->getFd() : -1);
}

}  // namespace

int handle_to_driver(int handle) {
    if (handle < HANDLE_LOWEST_ROUTED || handle > HANDLE_HIGHEST_ROUTED) return -EINVAL;
    return kDriverOfHandle[handle - HANDLE_LOWEST_ROUTED];
}

int sensors_module_open(const struct hw_module_t* module, const char*,
                        struct hw_device_t** device) {
    // Without an out-parameter the device could never be closed again.
    if (device == nullptr) return -EINVAL;
    // The module is built without exceptions: a failed allocation is a
    // result, not a device half made. One statement per driver keeps the
    // order of construction.
    SensorBase* hrm = new (std::nothrow) HrmSensor_common();
    SensorBase* grip = new (std::nothrow) GripSensor();
    SensorBase* meta = new (std::nothrow) MetaEvent();
    auto* context = new (std::nothrow) sensors_poll_context_t(hrm, grip, meta);
    if (context == nullptr) {
        delete hrm;
        delete grip;
        delete meta;
        return -ENOMEM;
    }
    if (!context->hasAllDrivers()) {
        delete context;
        return -ENOMEM;
    }
    sensors_poll_device_1& record = context->device;
    memset(&record, 0, sizeof(record));
    record.common.tag = HARDWARE_DEVICE_TAG;
    record.common.version = SENSORS_DEVICE_API_VERSION_1_3;
    record.common.module = const_cast<hw_module_t*>(module);
    record.common.close = poll_device_close;
    record.activate = poll_device_activate;
    record.setDelay = poll_device_setDelay;
    record.poll = poll_device_poll;
    record.batch = poll_device_batch;
    record.flush = poll_device_flush;
    *device = &record.common;
    return 0;
}

sensors_poll_context_t::sensors_poll_context_t(SensorBase* hrm, SensorBase* grip, SensorBase* meta)
    : device{}, drivers{hrm, grip, meta} {
    // Here, where the private record may be named.
    static_assert(std::is_standard_layout<sensors_poll_context_t>::value &&
                      offsetof(sensors_poll_context_t, device) == 0,
                  "a device record must convert back to its poll device");
    for (int i = 0; i < DRIVER_COUNT; ++i) poll_fds[i] = driverSlot(drivers[i]);

    int wake_fds[2] = {-1, -1};
    if (pipe(wake_fds) < 0) {
        LOGE("error creating wake pipe (%s)", strerror(errno));
        wake_fds[0] = wake_fds[1] = -1;
    }
    fcntl(wake_fds[0], F_SETFL, O_NONBLOCK);
    fcntl(wake_fds[1], F_SETFL, O_NONBLOCK);
    poll_fds[kWakeSlot] = pollSlot(wake_fds[0]);
    wake_write_fd = wake_fds[1];
    for (std::atomic<bool>& dropped : slot_dropped) dropped = false;
}

sensors_poll_context_t::~sensors_poll_context_t() {
    for (SensorBase*& driver : drivers) {
        delete driver;
        driver = nullptr;
    }
    const int wake_read_fd = wakeReadFd();
    if (wake_read_fd >= 0) close(wake_read_fd);
    poll_fds[kWakeSlot].fd = -1;
    if (wake_write_fd >= 0) close(wake_write_fd);
    wake_write_fd = -1;
}

bool sensors_poll_context_t::hasAllDrivers() const {
    for (const SensorBase* driver : drivers)
        if (driver == nullptr || !driver->constructed()) return false;
    return true;
}

int sensors_poll_context_t::activate(int handle, int enabled) {
    int index = handle_to_driver(handle);
    if (index < 0) return index;
    if (slot_dropped[index]) {
        // A disable still reaches the driver, which keeps no sensor on for
        // a device that has gone; it writes nothing there.
        if (enabled == 0) drivers[index]->enable(handle, 0);
        return -ENODEV;
    }
    int err = drivers[index]->enable(handle, enabled);
    if (enabled == 0 || err != 0) return err;
    // A copy to point at: in C++14 the member itself has no storage.
    const char message = WAKE_MESSAGE;
    if (wake_write_fd < 0) {
        LOGE("error sending wake message (%s)", strerror(EBADF));
    } else if (write(wake_write_fd, &message, 1) < 0) {
        LOGE("error sending wake message (%s)", strerror(errno));
    }
    return 0;
}

int sensors_poll_context_t::setDelay(int handle, int64_t ns) {
    int index = handle_to_driver(handle);
    if (index < 0) return index;
    if (slot_dropped[index]) return -ENODEV;
    return drivers[index]->setDelay(handle, ns);
}

int sensors_poll_context_t::batch(int handle, int flags, int64_t period_ns, int64_t timeout) {
    int index = handle_to_driver(handle);
    if (index < 0) return index;
    if (slot_dropped[index]) return -ENODEV;
    return drivers[index]->batch(handle, flags, period_ns, timeout);
}

int sensors_poll_context_t::flush(int handle) {
    int index = handle_to_driver(handle);
    if (index < 0) return index;
    if (slot_dropped[index]) return -ENODEV;
    return drivers[index]->flush(handle);
}

// One driver of a pass: false once the caller's buffer is full.
inline bool sensors_poll_context_t::askDriver(int i, sensors_event_t*& data, int& count,
                                              int& total) {
    pollfd& slot = poll_fds[i];
    const short revents = slot.revents;
    if (!(revents & kReadable) && !drivers[i]->hasPendingEvents()) return true;
    drivers[i]->setInputReadable((revents & kReadable) != 0);
    int nb = drivers[i]->readEvents(data, count);
    // Cleared after a failure too: a stale readiness would make the next
    // call read a blocking descriptor that has nothing.
    slot.revents = 0;
    // A device that reported a hang-up or an error and then gave nothing
    // has gone; its last records were offered first.
    if ((revents & kFailed) && nb <= 0) dropDriverSlot(i, revents);
    if (nb < 0) {
        // One driver's failure must not end the call: the service stops
        // polling for good on a negative result.
        LOGE("%s, readEvents failed nb = %d, i = %d", "pollEvents", nb, i);
        return true;
    }
    if (nb == 0) {
        LOGE("%s, readEvents nb = %d, i = %d", "pollEvents", nb, i);
        return true;
    }
    int taken = nb < count ? nb : count;
    data += taken;
    count -= taken;
    total += taken;
    return count != 0;
}

int sensors_poll_context_t::pollEvents(sensors_event_t* data, int count) {
    if (count == 0) return 0;
    // A negative count would walk data backwards, a missing buffer fault.
    if (count < 0 || data == nullptr) return -EINVAL;
    int total = 0;
    for (;;) {
        // A call site per driver, so that each virtual call keeps one target
        // for the branch predictor.
        static_assert(DRIVER_COUNT == 3, "every driver is asked");
        if (!askDriver(DRIVER_HRM, data, count, total)) return total;
        if (!askDriver(DRIVER_GRIP, data, count, total)) return total;
        if (!askDriver(DRIVER_META, data, count, total)) return total;

        int ready;
        do {
            ready = poll(poll_fds, kPollSlots, total == 0 ? -1 : 0);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            int error = errno;
            LOGE("poll() failed (%s)", strerror(error));
            return -error;
        }
        if (anySlotFailed()) dropFailedSlots();
        if (poll_fds[kWakeSlot].revents & POLLIN) consumeWakeByte();
        if (ready == 0) return total;
    }
}

// A descriptor that reports only an error or a hang-up never becomes
// readable again, and poll would report it at once forever: not reading it
// would spin. It is left out of later polls instead (poll ignores a negative
// descriptor; ~fd is negative even for 0), so the other drivers keep
// working. A driver slot that is also readable is offered to its driver
// first (see pollEvents).
// Checked after every poll; the slots are walked one by one only when one
// of them reports a failure.
bool sensors_poll_context_t::anySlotFailed() const {
    static_assert(kPollSlots == 4, "every slot is tested");
    const int revents =
        poll_fds[0].revents | poll_fds[1].revents | poll_fds[2].revents | poll_fds[3].revents;
    return (revents & kFailed) != 0;
}

void sensors_poll_context_t::dropFailedSlots() {
    for (int i = 0; i < DRIVER_COUNT; ++i) {
        const short revents = poll_fds[i].revents;
        if ((revents & kFailed) && !(revents & kReadable)) dropDriverSlot(i, revents);
    }
    pollfd& wake = poll_fds[kWakeSlot];
    if ((wake.revents & kFailed) && !(wake.revents & POLLIN)) {
        LOGE("pollEvents, wake pipe failed (revents 0x%x), no longer polled",
             static_cast<unsigned>(wake.revents));
        wake.fd = ~wake.fd;
        wake.revents = 0;
        slot_dropped[kWakeSlot] = true;
    }
}

// The driver still owns and closes its descriptor.
void sensors_poll_context_t::dropDriverSlot(int i, short revents) {
    LOGE("pollEvents, driver %d descriptor failed (revents 0x%x), no longer polled", i,
         static_cast<unsigned>(revents));
    poll_fds[i].fd = ~poll_fds[i].fd;
    poll_fds[i].revents = 0;
    // The driver first, so that a control call that sees the slot dropped
    // finds the driver told.
    drivers[i]->markInputGone();
    slot_dropped[i] = true;
}

// One byte per poll: further bytes keep the pipe readable, so the next poll
// returns at once and the drivers are asked again.
void sensors_poll_context_t::consumeWakeByte() {
    char message = 0;
    if (read(poll_fds[kWakeSlot].fd, &message, 1) < 0)
        LOGE("error reading from wake pipe (%s)", strerror(errno));
    if (message != WAKE_MESSAGE)
        LOGE("unknown message on wake queue (0x%02x)", static_cast<unsigned char>(message));
    poll_fds[kWakeSlot].revents = 0;
}

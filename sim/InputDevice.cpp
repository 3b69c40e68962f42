#include "InputDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

#include "Testbed.h"

// How records reach the reader. umockdev's preload hands every read(2) of
// the node to read() below, on umockdev's worker thread, which serves the
// device's buffer as evdev does: whole records, up to the last SYN_REPORT.
// poll(2) is not emulated and reaches the PTY that umockdev made for the
// node, so one byte waits in the PTY while a complete frame is unread, and
// is taken back from the PTY's other end once none is. Nothing the reader
// does ever reads the PTY itself.

namespace sim {

size_t InputDevice::bufferRecords(Axes axes) {
    const size_t per_frame = static_cast<size_t>(axes.relative + axes.absolute) + 1 + 7;
    size_t records = 64;
    while (records < per_frame * 8) records *= 2;
    return records;
}

InputDevice::InputDevice(Testbed& testbed, const std::string& input_name, int number, Axes axes)
    : testbed(testbed),
      input_name(input_name),
      event_node("event" + std::to_string(number)),
      sysfs_dir("/sys/devices/virtual/input/input" + std::to_string(number)),
      reported_name(input_name),
      slots(bufferRecords(axes)) {
    master_fd = testbed.addStreamNode(sysfs_dir.substr(4) + "/" + event_node, "input/" + event_node,
                                      "input");
    if (master_fd < 0) throw std::runtime_error("simulated phone: no node for " + input_name);
    // Opened and asked past the C library, so that umockdev's preload does not
    // take the descriptor for one of its devices.
    char slave[64];
    if (ptsname_r(master_fd, slave, sizeof(slave)) == 0)
        slave_fd = static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, slave, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // As in the kernel, the event node's device link leads to the input device.
    testbed.symlink("..", sysfs_dir + "/" + event_node + "/device");
    testbed.writeFile(sysfs_dir + "/name", input_name + "\n");

    testbed.attachIoctl(
        devPath(),
        [this](IoctlCall& call) {
            unsigned long request = call.request();
            if (_IOC_TYPE(request) != 'E') return false;
            std::lock_guard<std::mutex> lock(mutex);
            if (_IOC_NR(request) == _IOC_NR(EVIOCGNAME(0))) {
                if (name_request_fails) {
                    call.complete(-1, ENOTTY);
                    return true;
                }
                size_t len = _IOC_SIZE(request);
                unsigned char* out = call.buffer(len);
                if (out == nullptr || len == 0) {
                    call.complete(-1, EFAULT);
                    return true;
                }
                size_t copied = std::min(len, reported_name.size() + 1);
                memcpy(out, reported_name.c_str(), copied);
                call.complete(static_cast<long>(copied));
                return true;
            }
            if (_IOC_NR(request) >= 0x40 && _IOC_NR(request) < 0x40 + ABS_CNT &&
                _IOC_SIZE(request) == sizeof(input_absinfo)) {
                int axis = static_cast<int>(_IOC_NR(request) - 0x40);
                auto found = abs_values.find(axis);
                if (found == abs_values.end()) {
                    call.complete(-1, EINVAL);
                    return true;
                }
                unsigned char* out = call.buffer(sizeof(input_absinfo));
                if (out == nullptr) {
                    call.complete(-1, EFAULT);
                    return true;
                }
                input_absinfo info{};
                info.value = found->second;
                info.maximum = INT32_MAX;
                memcpy(out, &info, sizeof(info));
                call.complete(0);
                return true;
            }
            return false;
        },
        [this](ReadCall& call) { read(call); });
}

InputDevice::~InputDevice() {
    if (slave_fd >= 0) close(slave_fd);
}

void InputDevice::vanish() {
    std::lock_guard<std::mutex> lock(queue_mutex);
    gone = true;
    readable = false;
    // The testbed owns master_fd and closes it at its end, so the number stays
    // taken: the null device replaces the PTY master, which hangs up the node.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, master_fd) < 0)
        throw std::runtime_error(std::string("simulated phone: vanish: ") + strerror(errno));
    close(null_fd);
}

std::string InputDevice::controlDir() const {
    return "/sys/class/input/" + event_node + "/device/";
}

void InputDevice::setReportedName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    reported_name = name;
}

void InputDevice::failNameRequest(bool fail) {
    std::lock_guard<std::mutex> lock(mutex);
    name_request_fails = fail;
}

void InputDevice::setAbs(int axis, int32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    abs_values[axis] = value;
}

void InputDevice::send(const std::vector<Event>& events) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    input_event record{};
    record.time.tv_sec = now.tv_sec;
    record.time.tv_usec = now.tv_nsec / 1000;
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (gone) return;
    if (send_observer) send_observer(events, frames_sent);
    for (const Event& event : events) {
        record.type = event.type;
        record.code = event.code;
        record.value = event.value;
        queue(record);
    }
    updateReadiness();
}

void InputDevice::queue(const input_event& record) {
    const size_t mask = slots.size() - 1;
    slots[head] = Slot{record, frames_sent};
    head = (head + 1) & mask;
    if (head == tail) overflow(record);
    if (record.type == EV_SYN && record.code == SYN_REPORT) {
        packet_head = head;
        ++frames_sent;
    }
}

void InputDevice::overflow(const input_event& newest) {
    const size_t mask = slots.size() - 1;
    // Every record but the newest goes.
    for (size_t i = tail; i != ((head - 1) & mask); i = (i + 1) & mask) {
        const uint64_t frame = slots[i].frame;
        if (frame == kNoFrame) continue;
        ++dropped_records;
        if (frame >= first_uncounted_frame) {
            ++dropped_frames;
            first_uncounted_frame = frame + 1;
            if (drop_observer) drop_observer(frame);
        }
    }
    tail = (head - 2) & mask;
    input_event marker{};
    marker.time = newest.time;
    marker.type = EV_SYN;
    marker.code = SYN_DROPPED;
    slots[tail] = Slot{marker, kNoFrame};
    packet_head = tail;
}

void InputDevice::read(ReadCall& call) {
    const size_t size = call.size();
    if (size != 0 && size < sizeof(input_event)) return call.complete(-1, EINVAL);
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (gone) return call.complete(-1, ENODEV);
    // umockdev does not tell whether the descriptor blocks; a reader is
    // never kept waiting, as a non-blocking one is not.
    if (packet_head == tail) return call.complete(-1, EAGAIN);
    const size_t mask = slots.size() - 1;
    size_t copied = 0;
    while (tail != packet_head && copied + sizeof(input_event) <= size) {
        memcpy(call.data() + copied, &slots[tail].record, sizeof(input_event));
        copied += sizeof(input_event);
        tail = (tail + 1) & mask;
    }
    updateReadiness();
    call.complete(static_cast<long>(copied));
}

void InputDevice::updateReadiness() {
    const bool complete_frame = !gone && packet_head != tail;
    if (complete_frame == readable || slave_fd < 0) return;
    bool done;
    if (complete_frame) {
        const char byte = 0;
        done = write(master_fd, &byte, 1) == 1;
    } else {
        // The byte may still be on its way through the PTY.
        pollfd pending{slave_fd, POLLIN, 0};
        char byte;
        done = poll(&pending, 1, 5000) == 1 && syscall(SYS_read, slave_fd, &byte, 1) == 1;
    }
    // Runs on umockdev's worker thread too, where nothing may be thrown.
    if (!done) {
        fprintf(stderr, "simulated phone: readiness of %s lost: %s\n", input_name.c_str(),
                strerror(errno));
        abort();
    }
    readable = complete_frame;
}

uint64_t InputDevice::droppedRecords() const {
    std::lock_guard<std::mutex> lock(queue_mutex);
    return dropped_records;
}

uint64_t InputDevice::droppedFrames() const {
    std::lock_guard<std::mutex> lock(queue_mutex);
    return dropped_frames;
}

size_t InputDevice::unreadRecords() const {
    std::lock_guard<std::mutex> lock(queue_mutex);
    return (head - tail) & (slots.size() - 1);
}

}  // namespace sim

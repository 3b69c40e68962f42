#include "InputDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

#include "Testbed.h"

namespace sim {

InputDevice::InputDevice(Testbed& testbed, const std::string& input_name, int number)
    : testbed(testbed),
      input_name(input_name),
      event_node("event" + std::to_string(number)),
      sysfs_dir("/sys/devices/virtual/input/input" + std::to_string(number)),
      reported_name(input_name) {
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

    testbed.attachIoctl(devPath(), [this](IoctlCall& call) {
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
    });
}

InputDevice::~InputDevice() {
    if (slave_fd >= 0) close(slave_fd);
}

void InputDevice::vanish() {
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

void InputDevice::waitForRoom(size_t bytes) {
    // The line discipline holds 4095 bytes for the reader; half of them
    // leaves room for what earlier writes have not yet brought there.
    constexpr size_t kRoom = 4095 / 2;
    if (slave_fd < 0 || bytes > kRoom) return;
    // A slow reader (a loaded machine, a reader under emulation) is waited
    // for as long as it keeps reading: writing early would let the line
    // discipline cut a record. Only a reader that stays away entirely stops
    // stalling the sender, after five seconds without progress.
    int last_unread = -1;
    for (int idle_ms = 0; idle_ms < 5000; ++idle_ms) {
        int unread = 0;
        if (syscall(SYS_ioctl, slave_fd, FIONREAD, &unread) != 0 ||
            static_cast<size_t>(unread) + bytes <= kRoom)
            return;
        if (last_unread >= 0 && unread < last_unread) idle_ms = 0;
        last_unread = unread;
        usleep(1000);
    }
}

void InputDevice::send(const std::vector<Event>& events) {
    std::vector<input_event> records(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        records[i] = input_event{};
        records[i].type = events[i].type;
        records[i].code = events[i].code;
        records[i].value = events[i].value;
    }
    size_t left = records.size() * sizeof(input_event);
    // A full PTY takes a write in parts: two senders must not interleave
    // their parts, or the reader would see records that no one sent.
    std::lock_guard<std::mutex> sending(send_mutex);
    waitForRoom(left);
    if (send_observer) send_observer(events);
    const char* bytes = reinterpret_cast<const char*>(records.data());
    while (left > 0) {
        ssize_t n = write(master_fd, bytes, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("simulated phone: send: ") + strerror(errno));
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace sim

/*
 * Registers a device node with its name file and answers event channel requests on it with the
 * read end of a new pipe. The write end stays here, so sendEvent() can play the kernel's part once
 * a request has been served. Two test switches change the answer, and the mutex guards them and
 * the list of write ends.
 */
#include "IioDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/iio/events.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

#include "Testbed.h"

namespace sim {

IioDevice::IioDevice(Testbed& testbed, const std::string& name, int number)
    : device_name("iio:device" + std::to_string(number)) {
    const std::string device_dir = "/sys/devices/" + device_name;
    // The node's path is passed without its leading "/sys", which is what substr(4) removes.
    if (testbed.addStreamNode(device_dir.substr(4), device_name, "iio") < 0)
        throw std::runtime_error("simulated phone: no node for " + device_name);
    // umockdev links the bus entry to the device's directory, as the kernel does.
    testbed.writeFile(device_dir + "/name", name + "\n");

    testbed.attachIoctl(devPath(), [this](IoctlCall& call) {
        if (call.request() != IIO_GET_EVENT_FD_IOCTL) return false;
        std::lock_guard<std::mutex> lock(mutex);
        // The failure switch comes first, so it wins even when a substitute descriptor is set.
        if (event_request_fails) {
            call.complete(-1, ENODEV);
            return true;
        }
        unsigned char* out = call.buffer(sizeof(int));
        // No pipe is made in this case, so sendEvent() keeps writing to the last real channel, if
        // there is one.
        if (out != nullptr && handed_out) {
            memcpy(out, &*handed_out, sizeof(int));
            call.complete(0);
            return true;
        }
        int channel[2];
        // A missing buffer is tested before the pipe is created, so no descriptors are opened that
        // nobody would receive.
        if (out == nullptr || pipe2(channel, O_CLOEXEC) != 0) {
            call.complete(-1, out == nullptr ? EFAULT : errno);
            return true;
        }
        // Same process: the read end's number is valid for the caller, who
        // owns it from now on.
        memcpy(out, &channel[0], sizeof(int));
        channel_ends.push_back(channel[1]);
        call.complete(0);
        return true;
    });
}

IioDevice::~IioDevice() {
    // Only the write ends are closed; a reader still holding a channel then sees end of file after
    // the remaining records.
    for (int fd : channel_ends) close(fd);
}

void IioDevice::failEventRequest(bool fail) {
    std::lock_guard<std::mutex> lock(mutex);
    event_request_fails = fail;
}

void IioDevice::handOutDescriptor(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    handed_out = fd;
}

void IioDevice::sendEvent(uint64_t id, int64_t timestamp) {
    std::lock_guard<std::mutex> lock(mutex);
    if (channel_ends.empty()) throw std::runtime_error("simulated phone: no event channel yet");
    iio_event_data record{id, timestamp};
    if (write(channel_ends.back(), &record, sizeof(record)) != sizeof(record))
        throw std::runtime_error(std::string("simulated phone: send event: ") + strerror(errno));
}

}  // namespace sim

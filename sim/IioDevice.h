// An Industrial I/O device on the simulated phone: its bus entry with a name
// file, and a /dev node that hands out an event channel on request.
#pragma once

#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Testbed;

// Its ioctl answers refer to it: it must outlive every request to its node.
class IioDevice {
public:
    // Registers iio:device<number> called name.
    IioDevice(Testbed& testbed, const std::string& name, int number);
    ~IioDevice();
    IioDevice(const IioDevice&) = delete;
    IioDevice& operator=(const IioDevice&) = delete;

    // "/dev/iio:device0"
    std::string devPath() const { return "/dev/" + device_name; }

    // Makes IIO_GET_EVENT_FD_IOCTL fail from now on, as a device without
    // events would.
    void failEventRequest(bool fail);
    // Makes IIO_GET_EVENT_FD_IOCTL claim success but hand out fd instead of
    // a channel, as a faulty driver could.
    void handOutDescriptor(int fd);
    // Writes one iio_event_data record into the channel handed out last.
    void sendEvent(uint64_t id, int64_t timestamp);

private:
    std::string device_name;
    std::mutex mutex;  // the ioctl answers run on umockdev's worker thread
    bool event_request_fails = false;
    // Handed out instead of a channel.
    std::optional<int> handed_out;
    // The kernel's write ends of the channels handed out, oldest first.
    std::vector<int> channel_ends;
};

}  // namespace sim

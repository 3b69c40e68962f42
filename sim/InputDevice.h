// A kernel input device on the simulated phone: an evdev node that answers
// the name and absolute-axis requests, fed with input_event records.
#pragma once

#include <linux/input.h>
#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Testbed;

struct Event {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

class InputDevice {
public:
    // Registers input<number> with the node event<number> named input_name.
    InputDevice(Testbed& testbed, const std::string& input_name, int number);
    ~InputDevice();
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;

    const std::string& name() const { return input_name; }
    // "event3"
    const std::string& eventNode() const { return event_node; }
    // "/dev/input/event3"
    std::string devPath() const { return "/dev/input/" + event_node; }
    // "/sys/class/input/event3/device/", where enable and poll_delay live.
    std::string controlDir() const;
    // "/sys/devices/virtual/input/input3": the input device's own directory.
    const std::string& sysfsDir() const { return sysfs_dir; }

    // What EVIOCGNAME answers from now on (the registered name at first).
    void setReportedName(const std::string& name);
    // Makes EVIOCGNAME fail, as a node without a name would.
    void failNameRequest(bool fail);
    void setAbs(int axis, int32_t value);

    // Called on the sending thread just before each send's write, with its
    // records, so a clock read there precedes the write; set it before
    // anything feeds the device.
    using SendObserver = std::function<void(const std::vector<Event>&)>;
    void setSendObserver(SendObserver observer) { send_observer = std::move(observer); }

    // Unplugs the device: readers of the node see a hang-up from now on, and
    // later sends go nowhere.
    void vanish();

    // Writes the records in one write, so they arrive together: if the
    // reader has left too much unread for them to fit behind it, after a
    // wait for room (see waitForRoom).
    void send(const std::vector<Event>& events);
    void send(std::initializer_list<Event> events) { send(std::vector<Event>(events)); }

private:
    // The PTY that stands in for the evdev node hands its reader what its
    // line discipline holds, and a write into a fuller one reaches the reader
    // cut in two (4095 bytes are not whole records); a kernel's evdev never
    // splits a record. So a send waits until its records fit.
    void waitForRoom(size_t bytes);

    Testbed& testbed;
    std::string input_name;
    std::string event_node;
    std::string sysfs_dir;
    int master_fd;
    int slave_fd = -1;      // only to ask how much the reader has not taken
    std::mutex mutex;       // the ioctl answers run on umockdev's worker thread
    std::mutex send_mutex;  // one sender's records at a time
    std::string reported_name;
    bool name_request_fails = false;
    std::map<int, int32_t> abs_values;
    SendObserver send_observer;
};

}  // namespace sim

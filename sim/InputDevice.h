// A kernel input device on the simulated phone: an evdev node that answers
// the name and absolute-axis requests, fed with input_event records, and
// that queues them for its reader as Linux's evdev does for one reader.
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

class ReadCall;
class Testbed;

struct Event {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// The axes a device declares, from which the kernel sizes its readers' buffers.
struct Axes {
    int relative;
    int absolute;
};

class InputDevice {
public:
    // Registers input<number> with the node event<number> named input_name;
    // a device without axes gets the smallest buffer.
    InputDevice(Testbed& testbed, const std::string& input_name, int number, Axes axes = {0, 0});
    ~InputDevice();
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;

    // The records a reader's buffer holds as the kernel sizes it: eight
    // frames of its estimate (one record per axis, the sync and seven more),
    // at least 64, rounded up to a power of two. One slot stays free, so
    // the buffer overflows at the last record of this count.
    static size_t bufferRecords(Axes axes);
    size_t bufferSize() const { return slots.size(); }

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

    // Frames are numbered from 0 by the SYN_REPORTs sent before them.
    // Called on the sending thread just before each send's records are
    // queued, with its records and the frame of the first one, so a clock
    // read there precedes the queuing; set it before anything feeds the
    // device.
    using SendObserver = std::function<void(const std::vector<Event>&, uint64_t frame)>;
    void setSendObserver(SendObserver observer) { send_observer = std::move(observer); }
    // Called on the sending thread for each frame when an overflow first
    // throws away one of its records.
    using DropObserver = std::function<void(uint64_t frame)>;
    void setDropObserver(DropObserver observer) { drop_observer = std::move(observer); }

    // Unplugs the device: readers of the node see a hang-up from now on, and
    // later sends go nowhere.
    void vanish();

    // Queues the records for the reader at once, stamped with the time of
    // the send; never waits for the reader. A record that finds the buffer
    // full throws away everything unread (see droppedRecords).
    void send(const std::vector<Event>& events);
    void send(std::initializer_list<Event> events) { send(std::vector<Event>(events)); }

    // What overflows threw away so far: the records sent that the reader
    // never gets, and the frames (records up to a SYN_REPORT) that lost at
    // least one of them.
    uint64_t droppedRecords() const;
    uint64_t droppedFrames() const;
    // The records queued and not yet read, for a sender that must not
    // outrun its reader.
    size_t unreadRecords() const;

private:
    struct Slot {
        input_event record;
        // The frame the record belongs to; the kernel's own markers have none.
        uint64_t frame;
    };
    static constexpr uint64_t kNoFrame = UINT64_MAX;

    void queue(const input_event& record);
    void overflow(const input_event& newest);
    void read(ReadCall& call);
    void updateReadiness();

    Testbed& testbed;
    std::string input_name;
    std::string event_node;
    std::string sysfs_dir;
    int master_fd;
    int slave_fd = -1;  // to take back the byte that makes the node readable
    std::mutex mutex;   // the ioctl answers run on umockdev's worker thread
    std::string reported_name;
    bool name_request_fails = false;
    std::map<int, int32_t> abs_values;
    SendObserver send_observer;
    DropObserver drop_observer;

    // The reader's buffer, indexed as the kernel does: records from tail to
    // head are unread, those from tail to packet_head end in a SYN_REPORT.
    mutable std::mutex queue_mutex;  // senders, and reads on umockdev's worker thread
    std::vector<Slot> slots;
    size_t head = 0;
    size_t tail = 0;
    size_t packet_head = 0;
    uint64_t frames_sent = 0;
    uint64_t dropped_records = 0;
    uint64_t dropped_frames = 0;
    // Frames before this one are already counted as dropped.
    uint64_t first_uncounted_frame = 0;
    bool readable = false;
    bool gone = false;
};

}  // namespace sim

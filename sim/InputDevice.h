// A kernel input device on the simulated phone: an evdev node that answers
// the name and absolute-axis requests, fed with input_event records that
// pass the input core's filters, and that queues them for each open of the
// node as Linux's evdev does.
#pragma once

#include <linux/input.h>
#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace sim {

class NodeOpen;
class ReadCall;
class Testbed;

struct Event {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// The axes a device declares, from which the kernel sizes its readers'
// buffers: the absolute ones are the codes first_absolute onwards.
struct Axes {
    int relative;
    int absolute;
    int first_absolute = 0;
};

class InputDevice {
public:
    // Registers input<number> with the node event<number> named input_name;
    // a device without axes gets the smallest buffer.
    InputDevice(Testbed& testbed, const std::string& input_name, int number, Axes axes = {0, 0});
    ~InputDevice();
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;

    // The records each open's buffer holds as the kernel sizes it: eight
    // frames of its estimate (one record per axis, the sync and seven more),
    // at least 64, rounded up to a power of two. One slot stays free, so
    // the buffer overflows at the last record of this count.
    static size_t bufferRecords(Axes axes);
    size_t bufferSize() const { return buffer_records; }

    const std::string& name() const { return input_name; }
    // "event3"
    const std::string& eventNode() const { return event_node; }
    // "/dev/input/event3"
    std::string devPath() const { return "/dev/input/" + event_node; }
    // "/sys/devices/virtual/input/input3": the input device's own directory.
    const std::string& sysfsDir() const { return sysfs_dir; }

    // What EVIOCGNAME answers from now on (the registered name at first).
    void setReportedName(const std::string& name);
    // Makes EVIOCGNAME fail, as a node without a name would.
    void failNameRequest(bool fail);
    // Makes EVIOCGABS fail, as a node without the axis would.
    void failAxisRequests(bool fail);
    // Sets a declared absolute axis' current value, as the driver's own
    // input_abs_set_val does: no event, and the filter compares with it.
    void setAbs(int axis, int32_t value);
    // A declared absolute axis' current value, what EVIOCGABS answers.
    int32_t axisValue(int axis) const;
    bool declaresAxis(int axis) const;

    // Frames are numbered from 0 by the SYN_REPORTs the driver sent before
    // them, those the filters held back included. Called on the sending
    // thread just before each send's records are queued, with the records
    // that passed the input core's filters (not called when none did) and
    // the frame of the first one, so a clock read there precedes the
    // queuing; set it before anything feeds the device. Both observers run
    // under the device's lock: they must not call the device.
    using SendObserver = std::function<void(const std::vector<Event>&, uint64_t frame)>;
    void setSendObserver(SendObserver observer) { send_observer = std::move(observer); }
    // Called on the sending thread, once per open of the node and frame,
    // when an overflow of that open's buffer first throws away one of the
    // frame's records.
    using DropObserver = std::function<void(uint64_t frame)>;
    void setDropObserver(DropObserver observer) { drop_observer = std::move(observer); }

    // Unplugs the device: readers of the node see a hang-up from now on (a
    // blocked read fails with ENODEV), and later sends go nowhere.
    void vanish();

    // Passes the records through the input core's filters (an absolute
    // value equal to the axis' current one, a relative value of 0, a
    // SYN_REPORT with nothing passed since the last one are dropped; a
    // passed absolute value becomes the axis' current one), then queues
    // them for every open of the node at once, stamped with the time of
    // the send; never waits for a reader. A record that finds an open's
    // buffer full throws away everything unread there (see droppedRecords).
    void send(const std::vector<Event>& events);
    void send(std::initializer_list<Event> events) { send(std::vector<Event>(events)); }

    // What overflows threw away so far, summed over the opens of the node:
    // the records sent that a reader never gets, and the frames (records up
    // to a SYN_REPORT) that lost at least one of them.
    uint64_t droppedRecords() const;
    uint64_t droppedFrames() const;
    // The most records that one open has queued and not yet read, for a
    // sender that must not outrun its reader.
    size_t unreadRecords() const;

    // Called on the reading thread when a read on a descriptor without
    // O_NONBLOCK finds no whole frame for it, just before the read starts
    // waiting for one as evdev's read does; a test releases the reader with
    // a frame or a hang-up. Process-wide; empty for none.
    using BlockingReadObserver = std::function<void(const InputDevice& node, int fd)>;
    static void setBlockingReadObserver(BlockingReadObserver observer);
    // A test's watchdog: a read that has waited this long fails with EINTR,
    // as a read interrupted by a signal does. Zero (the default) waits for
    // ever, as the kernel does.
    static void interruptBlockedReadsAfter(std::chrono::milliseconds limit);

    // For the descriptor calls of NodeDescriptors.h, process-wide: whether
    // a descriptor was opened on a node's device (whose open then names
    // itself with kOpenedRequest), its close, and a read on it that found
    // no whole frame and waits for one (kNotOpen: no node's descriptor).
    static bool isNode(int fd);
    static void closing(int fd);
    enum class Wait { kFrame, kHungUp, kInterrupted, kNotOpen };
    static Wait awaitFrame(int fd);
    // What poll would report for a node's descriptor as the node stands
    // (POLLIN while some open holds a whole frame, POLLHUP once unplugged),
    // without its PTY; -1 for a descriptor of no node.
    static int readiness(int fd);
    // A read on a node's descriptor served here at once, as umockdev's
    // emulation would serve it but without its socket round trip: the
    // bytes, or -1 with errno (EAGAIN without a whole frame). kNotNode for
    // a descriptor of no node.
    static constexpr ssize_t kNotNode = -2;
    static ssize_t readAtOnce(int fd, void* buffer, size_t count);

private:
    static void holdForFork();
    static void releaseAfterFork();
    static const int fork_handlers;
    struct Slot {
        input_event record;
        // The frame the record belongs to; the kernel's own markers have none.
        uint64_t frame;
    };
    static constexpr uint64_t kNoFrame = UINT64_MAX;

    // What evdev keeps for each open file: its buffer, indexed as the
    // kernel does (records from tail to head are unread, those from tail
    // to packet_head end in a SYN_REPORT).
    struct Client {
        std::unique_ptr<NodeOpen> open;
        // The program's descriptor, once its open has said which it is.
        int fd = -1;
        std::vector<Slot> slots;
        size_t head = 0;
        size_t tail = 0;
        size_t packet_head = 0;
        // Frames before this one are already counted as dropped here.
        uint64_t first_uncounted_frame = 0;
        bool holdsFrame() const { return packet_head != tail; }
    };

    // Passes the records the input core would, each with its frame.
    std::vector<Slot> filter(const std::vector<Event>& events);
    Client& clientFor(UMockdevIoctlClient* connection);
    Client* clientOf(int fd);
    void bind(UMockdevIoctlClient* connection, int fd);
    Wait waitForFrame(int fd);
    void queue(Client& client, const Slot& slot);
    void overflow(Client& client, const input_event& newest);
    void read(ReadCall& call);
    // Hands out whole records up to the last SYN_REPORT, as many as fit;
    // -1 with *error when none can go. With queue_mutex held.
    long readRecords(Client& client, unsigned char* buffer, size_t size, int* error);
    void updateReadiness();

    std::string input_name;
    std::string event_node;
    std::string sysfs_dir;
    int master_fd;
    int slave_fd = -1;        // to take back the byte that makes the node readable
    dev_t device_number = 0;  // the PTY's, as an open descriptor's fstat tells
    std::mutex mutex;         // the ioctl answers run on umockdev's worker thread
    std::string reported_name;
    bool name_request_fails = false;
    bool axis_requests_fail = false;
    SendObserver send_observer;
    DropObserver drop_observer;
    const size_t buffer_records;

    // Senders, reads and opens on umockdev's worker thread, and readers
    // waiting for a frame.
    mutable std::mutex queue_mutex;
    std::condition_variable frame_ready;
    // The declared absolute axes' current values.
    std::map<int, int32_t> abs_values;
    std::vector<std::unique_ptr<Client>> clients;
    uint64_t frames_sent = 0;
    // Whether a record passed since the last SYN_REPORT that did.
    bool passed_since_sync = false;
    uint64_t dropped_records = 0;
    uint64_t dropped_frames = 0;
    int waiting_readers = 0;
    bool readable = false;
    bool gone = false;
};

}  // namespace sim

#include "InputDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <stdexcept>

#include "EventCodes.h"
#include "NodeDescriptors.h"
#include "Testbed.h"
#include "VirtualClock.h"

// How records reach the readers. Each open of the node is a client of
// umockdev's, which hands its read(2) calls to read() below, on umockdev's
// worker thread; that client has its own buffer, served as evdev does:
// whole records, up to the last SYN_REPORT. umockdev connects a client only
// after the program's open has returned, so the open (NodeDescriptors.h)
// names its descriptor with a kOpenedRequest ioctl and returns once its
// buffer exists: it is empty at open and gets every later record. umockdev
// does not tell the descriptor's flags, so a read that must block waits in
// the program's own read (NodeDescriptors.h), outside umockdev's exchange,
// where other threads' calls on the same descriptor go on as in the kernel.
//
// poll(2) is not emulated and reaches the PTY that umockdev made for the
// node, one for all its opens: one byte waits in the PTY while some open
// holds a complete frame, and is taken back from the PTY's other end once
// none does. Unlike evdev, every open of the node then polls readable while
// any one of them holds a frame. Nothing the reader does ever reads the PTY
// itself.

namespace sim {

namespace {

// The phone's nodes by device number, and the descriptors their opens made.
std::mutex registry_mutex;
std::map<dev_t, InputDevice*> nodes;
std::map<int, InputDevice*> descriptors;
// Which low descriptors are in `descriptors`, so that every other close in
// the program (GLib's own among them, which may run while a node's lock is
// held) passes without the registry's lock.
constexpr int kFlaggedDescriptors = 4096;
std::atomic<bool> node_descriptor[kFlaggedDescriptors];

void flagDescriptor(int fd, bool node) {
    if (fd >= 0 && fd < kFlaggedDescriptors) node_descriptor[fd] = node;
}

std::mutex observer_mutex;
std::shared_ptr<InputDevice::BlockingReadObserver> blocking_read_observer;
std::atomic<int64_t> blocked_read_limit_ms{0};

bool sameRecord(const input_event& record, uint16_t type, uint16_t code) {
    return record.type == type && record.code == code;
}

}  // namespace

// As the testbeds' (whose handlers, holding a testbed's lock, feed the
// nodes): a forked child's opens and closes take the registry's and the
// nodes' locks, which the fork waits for and keeps across. Registered as the
// program starts, before any testbed's, so that the fork takes these last.
const int InputDevice::fork_handlers = pthread_atfork(
    &InputDevice::holdForFork, &InputDevice::releaseAfterFork, &InputDevice::releaseAfterFork);

void InputDevice::holdForFork() {
    registry_mutex.lock();
    for (const auto& node : nodes) node.second->queue_mutex.lock();
}

void InputDevice::releaseAfterFork() {
    for (const auto& node : nodes) node.second->queue_mutex.unlock();
    registry_mutex.unlock();
}

size_t InputDevice::bufferRecords(Axes axes) {
    const size_t per_frame = static_cast<size_t>(axes.relative + axes.absolute) + 1 + 7;
    size_t records = 64;
    while (records < per_frame * 8) records *= 2;
    return records;
}

InputDevice::InputDevice(Testbed& testbed, const std::string& input_name, int number, Axes axes)
    : input_name(input_name),
      event_node("event" + std::to_string(number)),
      sysfs_dir("/sys/devices/virtual/input/input" + std::to_string(number)),
      reported_name(input_name),
      buffer_records(bufferRecords(axes)) {
    resolveNextCalls();
    // As in the kernel, declared axes start at 0.
    for (int code = axes.first_absolute; code < axes.first_absolute + axes.absolute; ++code)
        abs_values[code] = 0;
    master_fd = testbed.addStreamNode(sysfs_dir.substr(4) + "/" + event_node, "input/" + event_node,
                                      "input");
    if (master_fd < 0) throw std::runtime_error("simulated phone: no node for " + input_name);
    // Opened and asked past the C library, so that umockdev's preload does not
    // take the descriptor for one of its devices.
    char slave[64];
    if (ptsname_r(master_fd, slave, sizeof(slave)) == 0)
        slave_fd = static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, slave, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (slave_fd >= 0 && fstat(slave_fd, &st) == 0) {
        device_number = st.st_rdev;
        std::lock_guard<std::mutex> lock(registry_mutex);
        nodes[device_number] = this;
    }
    // As in the kernel, the event node's device link leads to the input device.
    testbed.symlink("..", sysfs_dir + "/" + event_node + "/device");
    testbed.writeFile(sysfs_dir + "/name", input_name + "\n");

    testbed.attachIoctl(
        devPath(),
        [this](IoctlCall& call) {
            unsigned long request = call.request();
            if (request == kOpenedRequest) {
                bind(call.open(), static_cast<int>(call.value()));
                call.complete(0);
                return true;
            }
            if (_IOC_TYPE(request) != 'E') return false;
            if (_IOC_NR(request) == kNameRequest) {
                std::lock_guard<std::mutex> lock(mutex);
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
            if (_IOC_NR(request) >= kAbsInfoRequest &&
                _IOC_NR(request) < kAbsInfoRequest + ABS_CNT &&
                _IOC_SIZE(request) == sizeof(input_absinfo)) {
                int axis = static_cast<int>(_IOC_NR(request) - kAbsInfoRequest);
                std::lock_guard<std::mutex> lock(queue_mutex);
                auto found = abs_values.find(axis);
                if (found == abs_values.end() || axis_requests_fail) {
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
        [this](ReadCall& call) { read(call); },
        [this](UMockdevIoctlClient* connection) {
            std::lock_guard<std::mutex> lock(queue_mutex);
            clientFor(connection);
        });
}

InputDevice::~InputDevice() {
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        nodes.erase(device_number);
        for (auto it = descriptors.begin(); it != descriptors.end();) {
            if (it->second != this) {
                ++it;
                continue;
            }
            flagDescriptor(it->first, false);
            it = descriptors.erase(it);
        }
    }
    {
        // A reader still waiting goes with a hang-up before the node does.
        std::unique_lock<std::mutex> lock(queue_mutex);
        gone = true;
        frame_ready.notify_all();
        clockWait(frame_ready, lock, [this] { return waiting_readers == 0; });
    }
    if (slave_fd >= 0) close(slave_fd);
}

void InputDevice::setBlockingReadObserver(BlockingReadObserver observer) {
    std::lock_guard<std::mutex> lock(observer_mutex);
    blocking_read_observer =
        observer ? std::make_shared<BlockingReadObserver>(std::move(observer)) : nullptr;
}

void InputDevice::interruptBlockedReadsAfter(std::chrono::milliseconds limit) {
    blocked_read_limit_ms = limit.count();
}

bool InputDevice::isNode(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    std::lock_guard<std::mutex> lock(registry_mutex);
    return nodes.count(st.st_rdev) > 0;
}

void InputDevice::closing(int fd) {
    if (fd < 0 || (fd < kFlaggedDescriptors && !node_descriptor[fd].load())) return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    const auto found = descriptors.find(fd);
    if (found == descriptors.end()) return;
    InputDevice& node = *found->second;
    descriptors.erase(found);
    flagDescriptor(fd, false);
    std::lock_guard<std::mutex> queue_lock(node.queue_mutex);
    auto& all = node.clients;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if ((*it)->fd != fd) continue;
        all.erase(it);
        break;
    }
    // A reader of the descriptor on another thread does not wait for ever.
    node.frame_ready.notify_all();
    node.updateReadiness();
}

InputDevice::Wait InputDevice::awaitFrame(int fd) {
    InputDevice* node;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        const auto found = descriptors.find(fd);
        if (found == descriptors.end()) return Wait::kNotOpen;
        node = found->second;
        // Counted while the registry is held: the node cannot go before.
        std::lock_guard<std::mutex> queue_lock(node->queue_mutex);
        ++node->waiting_readers;
    }
    return node->waitForFrame(fd);
}

int InputDevice::readiness(int fd) {
    if (fd < 0 || (fd < kFlaggedDescriptors && !node_descriptor[fd].load())) return -1;
    std::lock_guard<std::mutex> lock(registry_mutex);
    const auto found = descriptors.find(fd);
    if (found == descriptors.end()) return -1;
    InputDevice& node = *found->second;
    std::lock_guard<std::mutex> queue_lock(node.queue_mutex);
    if (node.gone) return POLLHUP;
    return node.readable ? POLLIN : 0;
}

InputDevice::Wait InputDevice::waitForFrame(int fd) {
    std::shared_ptr<BlockingReadObserver> observer;
    {
        std::lock_guard<std::mutex> lock(observer_mutex);
        observer = blocking_read_observer;
    }
    // Unlocked: the observer may send the frame that releases the reader.
    if (observer) (*observer)(*this, fd);
    std::unique_lock<std::mutex> lock(queue_mutex);
    const auto released = [this, fd] {
        const Client* client = clientOf(fd);
        return gone || client == nullptr || client->holdsFrame();
    };
    const int64_t limit_ms = blocked_read_limit_ms.load();
    bool in_time = true;
    if (limit_ms > 0)
        in_time = frame_ready.wait_for(lock, std::chrono::milliseconds(limit_ms), released);
    else
        clockWait(frame_ready, lock, released);
    Wait result = Wait::kFrame;
    if (gone)
        result = Wait::kHungUp;
    else if (!in_time)
        result = Wait::kInterrupted;
    else if (clientOf(fd) == nullptr)
        result = Wait::kNotOpen;
    if (--waiting_readers == 0) frame_ready.notify_all();
    return result;
}

InputDevice::Client& InputDevice::clientFor(UMockdevIoctlClient* connection) {
    for (const auto& client : clients)
        if (client->open->is(connection)) return *client;
    clients.push_back(std::make_unique<Client>());
    Client& client = *clients.back();
    client.open = std::make_unique<NodeOpen>(connection);
    client.slots.resize(buffer_records);
    return client;
}

InputDevice::Client* InputDevice::clientOf(int fd) {
    for (const auto& client : clients)
        if (client->fd == fd && client->open->connected()) return client.get();
    return nullptr;
}

void InputDevice::bind(UMockdevIoctlClient* connection, int fd) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        clientFor(connection).fd = fd;
    }
    std::lock_guard<std::mutex> lock(registry_mutex);
    descriptors[fd] = this;
    flagDescriptor(fd, true);
}

void InputDevice::vanish() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        gone = true;
        readable = false;
        frame_ready.notify_all();
    }
    // The testbed owns master_fd and closes it at its end, so the number stays
    // taken: the null device replaces the PTY master, which hangs up the node.
    // Done unlocked: the descriptor calls take the registry first.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, master_fd) < 0)
        throw std::runtime_error(std::string("simulated phone: vanish: ") + strerror(errno));
    close(null_fd);
}

void InputDevice::setReportedName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    reported_name = name;
}

void InputDevice::failNameRequest(bool fail) {
    std::lock_guard<std::mutex> lock(mutex);
    name_request_fails = fail;
}

void InputDevice::failAxisRequests(bool fail) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    axis_requests_fail = fail;
}

bool InputDevice::declaresAxis(int axis) const {
    std::lock_guard<std::mutex> lock(queue_mutex);
    return abs_values.count(axis) > 0;
}

void InputDevice::setAbs(int axis, int32_t value) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    const auto found = abs_values.find(axis);
    if (found == abs_values.end())
        throw std::invalid_argument("simulated phone: " + input_name + " declares no axis " +
                                    std::to_string(axis));
    found->second = value;
}

int32_t InputDevice::axisValue(int axis) const {
    std::lock_guard<std::mutex> lock(queue_mutex);
    const auto found = abs_values.find(axis);
    if (found == abs_values.end())
        throw std::invalid_argument("simulated phone: " + input_name + " declares no axis " +
                                    std::to_string(axis));
    return found->second;
}

std::vector<InputDevice::Slot> InputDevice::filter(const std::vector<Event>& events) {
    std::vector<Slot> passed;
    for (const Event& event : events) {
        const uint64_t frame = frames_sent;
        if (event.type == EV_SYN && event.code == SYN_REPORT) {
            ++frames_sent;
            if (!passed_since_sync) continue;
            passed_since_sync = false;
        } else if (event.type == EV_REL && event.value == 0) {
            continue;
        } else if (event.type == EV_ABS) {
            // Codes the device does not declare have no value to compare.
            const auto axis = abs_values.find(event.code);
            if (axis != abs_values.end()) {
                if (axis->second == event.value) continue;
                axis->second = event.value;
            }
            passed_since_sync = true;
        } else {
            passed_since_sync = true;
        }
        input_event record{};
        record.type = event.type;
        record.code = event.code;
        record.value = event.value;
        passed.push_back(Slot{record, frame});
    }
    return passed;
}

void InputDevice::send(const std::vector<Event>& events) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (gone) return;
    std::vector<Slot> passed = filter(events);
    if (passed.empty()) return;
    if (send_observer) {
        std::vector<Event> seen;
        for (const Slot& slot : passed)
            seen.push_back({slot.record.type, slot.record.code, slot.record.value});
        send_observer(seen, passed.front().frame);
    }
    bool frame_ended = false;
    for (Slot& slot : passed) {
        slot.record.time.tv_sec = now.tv_sec;
        slot.record.time.tv_usec = now.tv_nsec / 1000;
        for (const auto& client : clients) queue(*client, slot);
        frame_ended = frame_ended || sameRecord(slot.record, EV_SYN, SYN_REPORT);
    }
    if (frame_ended) frame_ready.notify_all();
    updateReadiness();
}

void InputDevice::queue(Client& client, const Slot& slot) {
    const size_t mask = client.slots.size() - 1;
    client.slots[client.head] = slot;
    client.head = (client.head + 1) & mask;
    if (client.head == client.tail) overflow(client, slot.record);
    if (sameRecord(slot.record, EV_SYN, SYN_REPORT)) client.packet_head = client.head;
}

void InputDevice::overflow(Client& client, const input_event& newest) {
    std::vector<Slot>& slots = client.slots;
    const size_t mask = slots.size() - 1;
    // Every record but the newest goes.
    for (size_t i = client.tail; i != ((client.head - 1) & mask); i = (i + 1) & mask) {
        const uint64_t frame = slots[i].frame;
        if (frame == kNoFrame) continue;
        ++dropped_records;
        if (frame >= client.first_uncounted_frame) {
            ++dropped_frames;
            client.first_uncounted_frame = frame + 1;
            if (drop_observer) drop_observer(frame);
        }
    }
    client.tail = (client.head - 2) & mask;
    input_event marker{};
    marker.time = newest.time;
    marker.type = EV_SYN;
    marker.code = SYN_DROPPED;
    slots[client.tail] = Slot{marker, kNoFrame};
    client.packet_head = client.tail;
}

void InputDevice::read(ReadCall& call) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    int error = 0;
    const long result = readRecords(clientFor(call.open()), call.data(), call.size(), &error);
    call.complete(result, error);
}

ssize_t InputDevice::readAtOnce(int fd, void* buffer, size_t count) {
    if (fd < 0 || (fd < kFlaggedDescriptors && !node_descriptor[fd].load())) return kNotNode;
    std::lock_guard<std::mutex> lock(registry_mutex);
    const auto found = descriptors.find(fd);
    if (found == descriptors.end()) return kNotNode;
    InputDevice& node = *found->second;
    std::lock_guard<std::mutex> queue_lock(node.queue_mutex);
    Client* client = node.clientOf(fd);
    if (client == nullptr) return kNotNode;
    int error = 0;
    const long result =
        node.readRecords(*client, static_cast<unsigned char*>(buffer), count, &error);
    if (result < 0) errno = error;
    return result;
}

long InputDevice::readRecords(Client& client, unsigned char* buffer, size_t size, int* error) {
    if (size != 0 && size < sizeof(input_event)) {
        *error = EINVAL;
        return -1;
    }
    if (gone) {
        *error = ENODEV;
        return -1;
    }
    // A descriptor that must block waits in the program's read, which
    // comes back once a frame is here (NodeDescriptors.h).
    if (!client.holdsFrame()) {
        *error = EAGAIN;
        return -1;
    }
    const size_t mask = client.slots.size() - 1;
    size_t copied = 0;
    while (client.tail != client.packet_head && copied + sizeof(input_event) <= size) {
        memcpy(buffer + copied, &client.slots[client.tail].record, sizeof(input_event));
        copied += sizeof(input_event);
        client.tail = (client.tail + 1) & mask;
    }
    updateReadiness();
    return static_cast<long>(copied);
}

void InputDevice::updateReadiness() {
    // umockdev tells of no close: an open whose descriptor closed without
    // NodeDescriptors.h's close goes here.
    for (auto it = clients.begin(); it != clients.end();)
        it = (*it)->open->connected() ? std::next(it) : clients.erase(it);
    bool complete_frame = false;
    for (const auto& client : clients) complete_frame = complete_frame || client->holdsFrame();
    complete_frame = complete_frame && !gone;
    if (complete_frame == readable || slave_fd < 0) return;
    // On the virtual clock every poll of a node asks readiness(), not the PTY.
    if (VirtualClock::on()) {
        readable = complete_frame;
        return;
    }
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
    size_t most = 0;
    for (const auto& client : clients)
        most = std::max(most, (client->head - client->tail) & (buffer_records - 1));
    return most;
}

}  // namespace sim

/*
 * Plays the phone's kernel for a program run under umockdev: plain files live below the testbed's
 * root, control files are FIFOs whose writes go to handlers, and device nodes answer ioctls and
 * reads through GObject signals. A kernel thread polls the FIFOs, while the descriptor hooks let a
 * writing thread have its own write handled at once; both end in drain. Each testbed's recursive
 * mutex guards its control files, and a process-wide registry mutex guards the map from
 * descriptors to testbeds. The fork handlers and controlFileOpened, which need both, take the
 * registry's first.
 */
#include "Testbed.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>

#include <umockdev.h>

#include "VirtualClock.h"

namespace sim {

namespace {

// The reason in the message comes from errno, so nothing that may change errno should run between
// the failed call and this one.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("simulated phone: " + what + ": " + strerror(errno));
}

// Makes each directory that is followed by a slash and leaves out the last component: /a/b/c makes
// /a and /a/b. makeDir appends a slash to have the last one made too. The search starts at 1 to
// skip the root's own slash.
void makeParents(const std::string& host_path) {
    for (size_t slash = host_path.find('/', 1); slash != std::string::npos;
         slash = host_path.find('/', slash + 1)) {
        std::string dir = host_path.substr(0, slash);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + dir);
    }
}

// What a node's ioctl signal carries: its answers and the testbed's observer.
struct IoctlBinding {
    std::string dev_path;
    IoctlHandler handler;
    ReadHandler on_read;
    OpenHandler on_open;
    std::shared_ptr<IoctlObserver> observer;
};

gboolean onHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    auto* binding = static_cast<IoctlBinding*>(user_data);
    IoctlCall call(client);
    // The binding shares the testbed's observer slot, so an observer set after the node was
    // attached is seen here too. It is told before the handler answers, and not of kOpenedRequest.
    if (*binding->observer && call.request() != kOpenedRequest)
        (*binding->observer)(binding->dev_path, call.request());
    return binding->handler(call) ? TRUE : FALSE;
}

void onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    static_cast<IoctlBinding*>(user_data)->on_open(client);
}

gboolean onHandleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    ReadCall call(client);
    static_cast<IoctlBinding*>(user_data)->on_read(call);
    return TRUE;
}

// Runs when the handle-ioctl closure is released. That connection alone owns the binding; the read
// and connect signals borrow the pointer.
void deleteBinding(gpointer data, GClosure*) {
    delete static_cast<IoctlBinding*>(data);
}

}  // namespace

// Takes a reference of its own, so the client can still be asked whether it is connected after the
// signal has returned.
NodeOpen::NodeOpen(UMockdevIoctlClient* client)
    : client(static_cast<UMockdevIoctlClient*>(g_object_ref(client))) {}

NodeOpen::~NodeOpen() {
    g_object_unref(client);
}

bool NodeOpen::connected() const {
    return umockdev_ioctl_client_get_connected(client);
}

unsigned long IoctlCall::request() const {
    return umockdev_ioctl_client_get_request(client);
}

// For requests whose argument is a plain number, not a pointer. A missing argument, or one shorter
// than a pointer, reads as 0.
uintptr_t IoctlCall::value() const {
    const UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    uintptr_t value = 0;
    if (arg != nullptr && arg->data_len >= static_cast<gint>(sizeof(value)))
        memcpy(&value, arg->data, sizeof(value));
    return value;
}

// Follows the argument as a pointer into the client's memory and resolves len bytes there; null
// means they could not be had. The result must not be used after complete.
unsigned char* IoctlCall::buffer(size_t len) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, len, &error);
    if (data == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    // The argument keeps the resolved block alive until the call completes.
    unsigned char* bytes = data->data;
    g_object_unref(data);
    return bytes;
}

void IoctlCall::complete(long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

ReadCall::ReadCall(UMockdevIoctlClient* client) : client(client) {
    // For a read the argument is the caller's buffer itself, already fetched.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    bytes = arg->data;
    // The length is signed, so a negative one becomes an empty buffer instead of wrapping to a
    // huge size.
    length = arg->data_len > 0 ? static_cast<size_t>(arg->data_len) : 0;
}

void ReadCall::complete(long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

namespace {

// The live testbeds, and the program's descriptors on their control files
// with the testbed and path of each. A descriptor below the flagged limit
// says whether it is one without the lock, so other writes pass at once.
constexpr int kFlaggedDescriptors = 4096;
std::mutex registry_mutex;
std::set<Testbed*> live_testbeds;
std::map<int, std::pair<Testbed*, std::string>> control_descriptors;
std::atomic<bool> control_descriptor[kFlaggedDescriptors];

// Errs towards true: a descriptor of 4096 or more has no flag and needs the lookup under the lock.
// Negative ones are ruled out before they could index the array.
bool mayBeControlDescriptor(int fd) {
    return fd >= kFlaggedDescriptors || (fd >= 0 && control_descriptor[fd].load());
}

}  // namespace

struct Testbed::ControlFile {
    std::string path;
    int fd = -1;
    // The FIFO itself, which a program's descriptor on it shares.
    dev_t device = 0;
    ino_t inode = 0;
    WriteHandler on_write;
    std::vector<std::string> records;
};

// A forked child's descriptor calls take the registry's and the testbeds'
// locks, which the parent's kernel threads may hold at the fork, leaving them
// held for ever in the child: the fork waits until they are free and keeps
// them across.
void Testbed::holdForFork() {
    // While the registry is held no testbed can join or leave the set, so the handlers that run
    // after the fork release the same mutexes that are locked here.
    registry_mutex.lock();
    for (Testbed* bed : live_testbeds) bed->mutex.lock();
}

void Testbed::releaseInParent() {
    for (Testbed* bed : live_testbeds) bed->mutex.unlock();
    registry_mutex.unlock();
}

void Testbed::releaseInChild() {
    // A recursive mutex is its holder's only, and the holder's thread id
    // changed with the fork: made anew, as nothing else holds it.
    for (Testbed* bed : live_testbeds) new (&bed->mutex) std::recursive_mutex;
    registry_mutex.unlock();
}

Testbed::Testbed() {
    // A local static, so the handlers are registered once for the process however many testbeds
    // are made; they reach each one through live_testbeds.
    static const int fork_handlers =
        pthread_atfork(&Testbed::holdForFork, &Testbed::releaseInParent, &Testbed::releaseInChild);
    (void)fork_handlers;
    testbed = umockdev_testbed_new();
    if (!umockdev_in_mock_environment()) {
        // Without the preload every path would reach the real machine.
        fprintf(stderr,
                "simulated phone: not under umockdev's preload; run this "
                "program with umockdev-wrapper\n");
        abort();
    }
    gchar* dir = umockdev_testbed_get_root_dir(testbed);
    root_dir = dir;
    g_free(dir);
    // Carries one-byte messages to the kernel thread: 'r' to rebuild its poll set, 'q' to end.
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
    kernel_thread = std::thread([this, seat = VirtualClock::take()]() mutable {
        seat.sit();
        kernelLoop();
    });
    // Compared in controlFileWritten: a forked child has another pid and so leaves the draining to
    // this process.
    owner = getpid();
    std::lock_guard<std::mutex> lock(registry_mutex);
    live_testbeds.insert(this);
}

// Raises the flag first, so settleFile drains nothing from then on, then wakes the poll and joins.
// The mutex must be free during the join, as the thread may need it to finish a drain. A second
// call finds nothing to join and returns.
void Testbed::stopKernel() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        kernel_stopped = true;
    }
    if (!kernel_thread.joinable()) return;
    char stop = 'q';
    (void)!write(wake_pipe[1], &stop, 1);
    {
        VirtualClock::Idle idle;
        kernel_thread.join();
    }
}

Testbed::~Testbed() {
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        live_testbeds.erase(this);
        // Forgets the program's descriptors on this testbed's FIFOs, which may stay open longer
        // than it does; a later write on one would otherwise lead to a dead testbed.
        for (auto it = control_descriptors.begin(); it != control_descriptors.end();) {
            if (it->second.first != this) {
                ++it;
                continue;
            }
            if (it->first < kFlaggedDescriptors) control_descriptor[it->first] = false;
            it = control_descriptors.erase(it);
        }
    }
    // The thread has to be gone before the descriptors it polls are closed, or it could read from
    // numbers already given to other files.
    stopKernel();
    for (auto& entry : control_files) close(entry.second->fd);
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    g_object_unref(testbed);
    // The testbed leaves its PTY masters open when it goes away.
    for (int fd : stream_masters) close(fd);
}

// Nothing is put between the two parts, so path must begin with a slash.
std::string Testbed::hostPath(const std::string& path) const {
    return root_dir + path;
}

void Testbed::makeDir(const std::string& path) {
    makeParents(hostPath(path) + "/");
}

void Testbed::writeFile(const std::string& path, const std::string& content) {
    std::string host = hostPath(path);
    makeParents(host);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) fail("write " + host);
}

// A file that cannot be opened reads as empty, just as an empty one does; exists tells them apart.
std::string Testbed::readFile(const std::string& path) const {
    std::ifstream in(hostPath(path), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void Testbed::symlink(const std::string& target, const std::string& path) {
    std::string host = hostPath(path);
    makeParents(host);
    if (::symlink(target.c_str(), host.c_str()) != 0) fail("symlink " + host);
}

// A path already gone counts as removed. A directory goes only when it is empty.
void Testbed::remove(const std::string& path) {
    std::string host = hostPath(path);
    if (::remove(host.c_str()) != 0 && errno != ENOENT) fail("remove " + host);
}

// Looks at a link itself, not its target, so a dangling link exists.
bool Testbed::exists(const std::string& path) const {
    struct stat st;
    return lstat(hostPath(path).c_str(), &st) == 0;
}

void Testbed::addControlFile(const std::string& path, WriteHandler on_write) {
    std::string host = hostPath(path);
    makeParents(host);
    if (mkfifo(host.c_str(), 0666) != 0 && errno != EEXIST) fail("mkfifo " + host);
    // Held open for reading and writing, so a writer never blocks and the
    // kernel side never sees end of file between two writers.
    int fd = open(host.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("open " + host);
    auto file = std::make_unique<ControlFile>();
    file->path = path;
    file->fd = fd;
    // Device and inode let controlFileOpened recognise the FIFO from a descriptor alone, whatever
    // path it was opened by.
    struct stat st;
    if (fstat(fd, &st) != 0) fail("stat " + host);
    file->device = st.st_dev;
    file->inode = st.st_ino;
    file->on_write = std::move(on_write);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        control_files[path] = std::move(file);
    }
    // The kernel thread may be blocked in poll on its old set and would not watch the new FIFO
    // until woken.
    char rescan = 'r';
    (void)!write(wake_pipe[1], &rescan, 1);
}

void Testbed::removeControlFile(const std::string& path) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        auto found = control_files.find(path);
        if (found == control_files.end()) return;
        close(found->second->fd);
        control_files.erase(found);
    }
    remove(path);
    char rescan = 'r';
    (void)!write(wake_pipe[1], &rescan, 1);
}

std::vector<std::string> Testbed::controlFiles() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> paths;
    for (const auto& entry : control_files) paths.push_back(entry.first);
    return paths;
}

// An unknown path is ignored. Bytes already waiting in the FIFO but not yet drained go to the new
// handler.
void Testbed::setWriteHandler(const std::string& path, WriteHandler on_write) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = control_files.find(path);
    if (found != control_files.end()) found->second->on_write = std::move(on_write);
}

// Drains first, so a write made before the call is in the result even when the kernel thread has
// not got to it. The handler may therefore run on the caller's thread.
std::vector<std::string> Testbed::writes(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = control_files.find(path);
    if (found == control_files.end()) return {};
    drain(*found->second);
    return found->second->records;
}

// Without the drain, a write still in the FIFO would turn up in the records after they were
// cleared.
void Testbed::clearWrites(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = control_files.find(path);
    if (found == control_files.end()) return;
    drain(*found->second);
    found->second->records.clear();
}

// Handles all waiting writes on the calling thread. Order is kept within a file, but not between
// files.
void Testbed::settle() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto& entry : control_files) drain(*entry.second);
}

void Testbed::setWriteObserver(WriteObserver observer) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    write_observer = std::move(observer);
}

void Testbed::setIoctlObserver(IoctlObserver observer) {
    *ioctl_observer = std::move(observer);
}

// Called with a descriptor the program has just got. Anything but a FIFO is turned away before a
// lock is taken; a FIFO that matches no testbed's control file is not recorded.
void Testbed::controlFileOpened(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (Testbed* bed : live_testbeds) {
        std::lock_guard<std::recursive_mutex> files_lock(bed->mutex);
        for (const auto& entry : bed->control_files) {
            if (entry.second->device != st.st_dev || entry.second->inode != st.st_ino) continue;
            control_descriptors[fd] = {bed, entry.first};
            if (fd < kFlaggedDescriptors) control_descriptor[fd] = true;
            return;
        }
    }
}

// Has the write handled on the writer's own thread, so its effects are in place when this returns.
// If the kernel thread took the bytes first, settleFile waits for the mutex, which that thread
// holds until the handlers are done.
void Testbed::controlFileWritten(int fd) {
    if (!mayBeControlDescriptor(fd)) return;
    Testbed* bed;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        const auto found = control_descriptors.find(fd);
        if (found == control_descriptors.end()) return;
        bed = found->second.first;
        path = found->second.second;
    }
    // Unlocked: a handler may open or close files. The testbed outlives
    // the module that writes to it. A forked child writes to its parent's
    // phone, whose kernel thread handles the write.
    if (getpid() == bed->owner) bed->settleFile(path);
}

// The number may next be given to an unrelated file, whose writes would be taken for this control
// file's if the entry stayed.
void Testbed::controlFileClosing(int fd) {
    if (!mayBeControlDescriptor(fd)) return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (control_descriptors.erase(fd) != 0 && fd < kFlaggedDescriptors)
        control_descriptor[fd] = false;
}

void Testbed::settleFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (kernel_stopped) return;
    const auto found = control_files.find(path);
    if (found != control_files.end()) drain(*found->second);
}

// The caller holds the mutex, and handlers run under it; being recursive, it can be taken again by
// a handler that calls the testbed. All waiting bytes are read, then cut after each NUL: 1 NUL 0
// NUL 5 gives 1 and 0, each with its NUL, and then 5 alone. Writes without a NUL that wait
// together come out as one piece.
void Testbed::drain(ControlFile& file) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(file.fd, chunk, sizeof(chunk));
        // The testbed's own descriptor is also a writer, so the FIFO never reports end of file;
        // once empty, the nonblocking read fails and ends the loop.
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nul = bytes.find('\0', start);
        size_t end = nul == std::string::npos ? bytes.size() : nul + 1;
        std::string piece = bytes.substr(start, end - start);
        // Recorded before the observer and handler run, so both can already find the piece in the
        // records.
        file.records.push_back(piece);
        if (write_observer) write_observer(file.path, piece);
        if (file.on_write) file.on_write(piece);
        start = end;
    }
}

// fds and paths run in parallel, with the wake pipe at index 0. The set is built under the mutex
// but polled without it, so other threads can change the control files meanwhile and then send 'r'
// to have it rebuilt.
void Testbed::kernelLoop() {
    std::vector<pollfd> fds;
    std::vector<std::string> paths;
    bool rescan = true;
    for (;;) {
        if (rescan) {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            fds.assign(1, pollfd{wake_pipe[0], POLLIN, 0});
            paths.assign(1, "");
            for (auto& entry : control_files) {
                fds.push_back(pollfd{entry.second->fd, POLLIN, 0});
                paths.push_back(entry.first);
            }
            rescan = false;
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe comes first, since a message means the set may be stale. Skipping the
        // files loses nothing: poll reports a FIFO again as long as bytes wait in it.
        if (fds[0].revents & POLLIN) {
            char message[64];
            ssize_t n = read(wake_pipe[0], message, sizeof(message));
            for (ssize_t i = 0; i < n; ++i) {
                if (message[i] == 'q') return;
            }
            rescan = true;
            continue;
        }
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            // Looked up again by path, as the file may have been removed between the poll and
            // taking the mutex.
            auto found = control_files.find(paths[i]);
            if (found != control_files.end()) drain(*found->second);
        }
    }
}

int Testbed::addStreamNode(const std::string& sysfs_path, const std::string& devnode,
                           const std::string& subsystem) {
    // A device in umockdev's text format: P is the sysfs path, E a udev property and N the node's
    // name below /dev.
    std::string description =
        "P: " + sysfs_path + "\nE: SUBSYSTEM=" + subsystem + "\nN: " + devnode + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("simulated phone: add " + devnode + ": " + message);
    }
    int master = umockdev_testbed_get_dev_fd(testbed, ("/dev/" + devnode).c_str());
    // The destructor closes the master, so the caller may use the returned descriptor but must not
    // close it. A negative result means the node has none.
    if (master >= 0) stream_masters.push_back(master);
    return master;
}

void Testbed::attachIoctl(const std::string& dev_path, IoctlHandler handler, ReadHandler on_read,
                          OpenHandler on_open) {
    UMockdevIoctlBase* base = umockdev_ioctl_base_new();
    // Freed by deleteBinding through the handle-ioctl connection, which is why that signal is
    // connected for every node and the other two only when they have a handler.
    auto* binding = new IoctlBinding{dev_path, std::move(handler), std::move(on_read),
                                     std::move(on_open), ioctl_observer};
    if (binding->on_read) g_signal_connect(base, "handle-read", G_CALLBACK(onHandleRead), binding);
    // umockdev emits no client-vanished on a close: NodeOpen::connected tells.
    if (binding->on_open)
        g_signal_connect(base, "client-connected", G_CALLBACK(onClientConnected), binding);
    g_signal_connect_data(base, "handle-ioctl", G_CALLBACK(onHandleIoctl), binding, deleteBinding,
                          GConnectFlags(0));
    GError* error = nullptr;
    gboolean attached = umockdev_testbed_attach_ioctl(testbed, dev_path.c_str(), base, &error);
    // Gives up the local reference on both paths. After a failed attach this was the last one, so
    // the binding goes with the base.
    g_object_unref(base);
    if (!attached) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("simulated phone: attach ioctl " + dev_path + ": " + message);
    }
}

}  // namespace sim

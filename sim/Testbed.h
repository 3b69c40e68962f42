// A sandbox of /sys and /dev on umockdev: files, recorded control files and
// evdev nodes at the paths the module opens. The process must run under
// umockdev's preload (umockdev-wrapper) for the paths to be redirected.
#pragma once

#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace sim {

// The request the phone's own open makes on a node it simulates, with the
// descriptor as argument; no ioctl observer sees it.
constexpr unsigned long kOpenedRequest = _IO('S', 0x4f);

// One open of a simulated node as umockdev connects it, from just after the
// program's open until its close; kept referenced while held.
class NodeOpen {
public:
    explicit NodeOpen(UMockdevIoctlClient* client);
    ~NodeOpen();
    NodeOpen(const NodeOpen&) = delete;
    NodeOpen& operator=(const NodeOpen&) = delete;
    bool is(const UMockdevIoctlClient* other) const { return client == other; }
    // False once the program has closed its descriptor.
    bool connected() const;

private:
    UMockdevIoctlClient* client;
};

// One ioctl call on a simulated node, answered by a handler.
class IoctlCall {
public:
    explicit IoctlCall(UMockdevIoctlClient* client) : client(client) {}
    UMockdevIoctlClient* open() const { return client; }
    unsigned long request() const;
    // The argument as the caller passed it, for a request that takes a value.
    uintptr_t value() const;
    // The caller's buffer behind the pointer argument, len bytes of it;
    // changes are copied back when the call completes. Null on failure.
    unsigned char* buffer(size_t len);
    void complete(long result, int error = 0);

private:
    UMockdevIoctlClient* client;
};

// Answers a call and returns true, or returns false to leave it unhandled.
using IoctlHandler = std::function<bool(IoctlCall&)>;

// One read(2) on a simulated node: the caller's buffer, filled in place.
class ReadCall {
public:
    explicit ReadCall(UMockdevIoctlClient* client);
    UMockdevIoctlClient* open() const { return client; }
    size_t size() const { return length; }
    unsigned char* data() { return bytes; }
    void complete(long result, int error = 0);

private:
    UMockdevIoctlClient* client;
    unsigned char* bytes;
    size_t length;
};

// Answers every read of a node; the caller's read returns what it completes.
using ReadHandler = std::function<void(ReadCall&)>;

// Told of each open of a node, before any call made on it is answered.
using OpenHandler = std::function<void(UMockdevIoctlClient* client)>;

// Called with the bytes of one write to a control file: on the writing
// thread before its write returns, or on the kernel thread for a write
// made past the phone's descriptor calls.
using WriteHandler = std::function<void(const std::string& bytes)>;

// Sees every write to any control file as the kernel reads it (before its
// handler runs), and every ioctl on a simulated node before it is answered.
using WriteObserver = std::function<void(const std::string& path, const std::string& bytes)>;
using IoctlObserver = std::function<void(const std::string& dev_path, unsigned long request)>;

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // The real location of an absolute /sys or /dev path in the sandbox.
    std::string hostPath(const std::string& path) const;
    const std::string& root() const { return root_dir; }

    void makeDir(const std::string& path);
    void writeFile(const std::string& path, const std::string& content);
    std::string readFile(const std::string& path) const;
    void symlink(const std::string& target, const std::string& path);
    void remove(const std::string& path);
    bool exists(const std::string& path) const;

    // A file whose every write the kernel sees apart: each write ends in a
    // NUL byte, so the byte stream is cut after each NUL (a trailing piece
    // without one is a write of its own).
    void addControlFile(const std::string& path, WriteHandler on_write = {});
    void removeControlFile(const std::string& path);
    // The paths of the control files, as the module opens them.
    std::vector<std::string> controlFiles();
    // Replaces the kernel behaviour behind a control file.
    void setWriteHandler(const std::string& path, WriteHandler on_write);
    // Writes seen so far, oldest first, after collecting what is pending.
    std::vector<std::string> writes(const std::string& path);
    void clearWrites(const std::string& path);
    // Collects and handles every write already made to any control file.
    void settle();

    // For the descriptor calls of NodeDescriptors.h, process-wide: a
    // descriptor opened on a control file of a live testbed, a write made
    // through it, which the kernel handles before the write returns, as a
    // sysfs store does, and its close. Until stopKernel, after which writes
    // wait for nothing.
    static void controlFileOpened(int fd);
    static void controlFileWritten(int fd);
    static void controlFileClosing(int fd);
    // Set before the module runs; the ioctl observer runs on umockdev's
    // worker thread, the write observer as a write handler runs.
    void setWriteObserver(WriteObserver observer);
    void setIoctlObserver(IoctlObserver observer);
    // Stops answering writes on the kernel thread; the owner of the write
    // handlers' targets calls it before they go away.
    void stopKernel();

    // A PTY-backed node (devnode "input/event3") under /devices/path;
    // returns the master end that the kernel side writes to.
    int addStreamNode(const std::string& sysfs_path, const std::string& devnode,
                      const std::string& subsystem);
    // Without a read handler, reads reach the node itself.
    void attachIoctl(const std::string& dev_path, IoctlHandler handler, ReadHandler on_read = {},
                     OpenHandler on_open = {});

private:
    struct ControlFile;
    static void holdForFork();
    static void releaseInParent();
    static void releaseInChild();
    void kernelLoop();
    void drain(ControlFile& file);
    void settleFile(const std::string& path);

    UMockdevTestbed* testbed;
    std::string root_dir;
    std::recursive_mutex mutex;  // control files and their records; handlers may re-enter
    std::map<std::string, std::unique_ptr<ControlFile>> control_files;
    WriteObserver write_observer;
    std::shared_ptr<IoctlObserver> ioctl_observer = std::make_shared<IoctlObserver>();
    std::vector<int> stream_masters;
    int wake_pipe[2];
    std::thread kernel_thread;
    bool kernel_stopped = false;  // under mutex
    pid_t owner;                  // the process whose threads run the kernel
};

}  // namespace sim

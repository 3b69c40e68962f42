/*
 * Defines write in place of the C library's, to report what goes to a watched set of FIFOs. The
 * sink sees the bytes before they are passed to the next write, and done runs after it, whatever
 * its result.
 */
#include "tools/sensors-bio-sim/service/ModuleWrites.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <utils/SystemClock.h>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

// Guards the files and both callbacks; watching is atomic, so writes pass without the lock while
// nothing is watched.
std::mutex watch_mutex;
std::atomic<bool> watching{false};
std::map<std::string, std::string> watched;
simulator::ModuleWriteSink sink;
simulator::ModuleWriteDone done;
// A sink that writes (its output, its log) does not see its own writes.
thread_local bool in_sink = false;

WriteCall nextWrite() {
    // RTLD_NEXT finds the definition after this one; calling write by name would recurse.
    static const WriteCall next = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    return next;
}

// The kernel's sysfs files are FIFOs in the testbed; everything else is
// left alone after one fstat. Whether fd is one of the watched files.
bool observe(int fd, const void* buf, size_t count) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    // Taken before the lock, so waiting for it does not shift the time reported.
    const int64_t now = android::elapsedRealtimeNano();
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0) return false;
    std::lock_guard<std::mutex> lock(watch_mutex);
    const auto found = watched.find(std::string(target, static_cast<size_t>(n)));
    if (found == watched.end()) return false;
    // Runs under watch_mutex, so the sink must not call watchModuleWrites.
    if (sink) sink(found->second, std::string(static_cast<const char*>(buf), count), now);
    return true;
}

}  // namespace

namespace simulator {

void watchModuleWrites(std::map<std::string, std::string> files, ModuleWriteSink new_sink,
                       ModuleWriteDone new_done) {
    nextWrite();
    std::lock_guard<std::mutex> lock(watch_mutex);
    watching.store(!files.empty());
    watched = std::move(files);
    sink = std::move(new_sink);
    done = std::move(new_done);
}

}  // namespace simulator

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    if (!watching.load(std::memory_order_relaxed) || in_sink) return nextWrite()(fd, buf, count);
    in_sink = true;
    const bool watched_file = observe(fd, buf, count);
    in_sink = false;
    const ssize_t result = nextWrite()(fd, buf, count);
    if (!watched_file) return result;
    // done may change errno, and the caller must see the one its write left.
    const int saved_errno = errno;
    simulator::ModuleWriteDone handled;
    {
        std::lock_guard<std::mutex> lock(watch_mutex);
        // Copied so that done runs without the lock.
        handled = done;
    }
    in_sink = true;
    if (handled) handled();
    in_sink = false;
    errno = saved_errno;
    return result;
}

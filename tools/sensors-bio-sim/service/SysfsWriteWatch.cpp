#include "tools/sensors-bio-sim/service/SysfsWriteWatch.h"

#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <utils/SystemClock.h>

#include "sim/NodeDescriptors.h"

namespace {

std::mutex watch_mutex;
std::atomic<bool> watching{false};
std::map<std::string, std::string> watched;
simulator::SysfsWriteSink sink;
// A sink that writes (its output, its log) does not see its own writes.
thread_local bool in_sink = false;

// The kernel's sysfs files are FIFOs in the testbed; everything else is
// left alone after one fstat.
void observe(int fd, const void* buf, size_t count) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int64_t now = android::elapsedRealtimeNano();
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(watch_mutex);
    const auto found = watched.find(std::string(target, static_cast<size_t>(n)));
    if (!sink || found == watched.end()) return;
    sink(found->second, std::string(static_cast<const char*>(buf), count), now);
}

}  // namespace

namespace simulator {

void watchSysfsWrites(std::map<std::string, std::string> files, SysfsWriteSink new_sink) {
    std::lock_guard<std::mutex> lock(watch_mutex);
    watched = std::move(files);
    sink = std::move(new_sink);
    watching.store(static_cast<bool>(sink));
}

}  // namespace simulator

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    if (watching.load(std::memory_order_relaxed) && !in_sink) {
        in_sink = true;
        observe(fd, buf, count);
        in_sink = false;
    }
    // On to the simulated phone, whose kernel takes a sysfs write at once.
    return sim::writeNode(fd, buf, count);
}

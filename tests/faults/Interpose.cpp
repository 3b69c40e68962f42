// The definitions here take the place of the C library's for the whole test
// program and the module it loads; each hands the call on to the next
// definition (umockdev's wrapper, then the C library) unless a rule applies.
#undef _FORTIFY_SOURCE
// open and open64 are defined here under their own names, which a 64-bit
// file offset on 32-bit platforms would map onto one.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include "tests/faults/Interpose.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "sim/NodeDescriptors.h"

namespace faults {
namespace {

constexpr int kTrackedFds = 4096;
constexpr size_t kTrackedPath = 256;
constexpr nfds_t kModuleSlots = 4;

std::mutex mutex;  // rules and paths
std::vector<Rule> rules;
std::atomic<int> rule_count{0};
// Plain arrays: open runs before the sanitizers' allocators are ready, and
// what it stored must not be freed by them at exit.
char paths[kTrackedFds][kTrackedPath];
std::atomic<int> polls_to_interrupt{0};
std::atomic<long> module_polls{0};
std::atomic<int> pipe_read{-1};
std::atomic<int> pipe_write{-1};
std::atomic<IoctlHook> ioctl_hook{nullptr};
std::atomic<void*> ioctl_context{nullptr};
std::atomic<ClockHook> clock_hook{nullptr};
std::atomic<void*> clock_context{nullptr};

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The rule for this call, used up by one; null when none applies.
const Rule* take(Call call, const std::string& path, bool writing, Rule* copy) {
    if (rule_count.load() == 0 || path.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    for (Rule& rule : rules) {
        if (rule.call != call || rule.times == 0 || !endsWith(path, rule.path_suffix)) continue;
        if (call == Call::kOpen && rule.writers_only && !writing) continue;
        if (rule.times > 0) --rule.times;
        *copy = rule;
        return copy;
    }
    return nullptr;
}

std::string pathOf(int fd) {
    if (fd < 0 || fd >= kTrackedFds || rule_count.load() == 0) return {};
    std::lock_guard<std::mutex> lock(mutex);
    return paths[fd];
}

void track(int fd, const char* path) {
    if (fd < 0 || fd >= kTrackedFds) return;
    std::lock_guard<std::mutex> lock(mutex);
    snprintf(paths[fd], kTrackedPath, "%s", path);
}

// The mode argument that an open creating a file passes.
mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

bool asksToWrite(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY;
}

int openWith(const char* name, const char* path, int flags, mode_t mode) {
    Rule rule;
    if (take(Call::kOpen, path, asksToWrite(flags), &rule) != nullptr) {
        errno = rule.error;
        return -1;
    }
    const int fd = sim::openNode(name, path, flags, mode);
    track(fd, path);
    return fd;
}

}  // namespace

void addRule(const Rule& rule) {
    std::lock_guard<std::mutex> lock(mutex);
    rules.push_back(rule);
    rule_count = static_cast<int>(rules.size());
}

void clearRules() {
    std::lock_guard<std::mutex> lock(mutex);
    rules.clear();
    rule_count = 0;
    polls_to_interrupt = 0;
}

void interruptPolls(int n) {
    polls_to_interrupt = n;
}

long modulePolls() {
    return module_polls.load();
}

void resetModulePolls() {
    module_polls = 0;
}

void lastPipe(int* read_end, int* write_end) {
    *read_end = pipe_read.load();
    *write_end = pipe_write.load();
}

void setIoctlHook(IoctlHook hook, void* context) {
    ioctl_context = context;
    ioctl_hook = hook;
}

void setBootClockHook(ClockHook hook, void* context) {
    clock_context = context;
    clock_hook = hook;
}

}  // namespace faults

using faults::Call;
using faults::Rule;

extern "C" {

// Named by their symbols: with 64-bit file offsets on a 32-bit target
// (armhf) the C library's headers rename open to open64.
int interposedOpen(const char* path, int flags, ...) __asm__("open");
int interposedOpen64(const char* path, int flags, ...) __asm__("open64");

int interposedOpen(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = faults::modeOf(flags, args);
    va_end(args);
    return faults::openWith("open", path, flags, mode);
}

// A name of its own on 32-bit platforms.
int interposedOpen64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = faults::modeOf(flags, args);
    va_end(args);
    return faults::openWith("open64", path, flags, mode);
}

int mkdir(const char* path, mode_t mode) {
    using Mkdir = int (*)(const char*, mode_t);
    static const Mkdir real = faults::next<Mkdir>("mkdir");
    Rule rule;
    if (faults::take(Call::kMkdir, path, true, &rule) != nullptr) {
        errno = rule.error;
        return -1;
    }
    return real(path, mode);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    Rule rule;
    if (faults::take(Call::kWrite, faults::pathOf(fd), true, &rule) != nullptr) {
        if (rule.error != 0) {
            errno = rule.error;
            return -1;
        }
        count = count > rule.short_by ? count - rule.short_by : 0;
    }
    return sim::writeNode(fd, buffer, count);
}

ssize_t read(int fd, void* buffer, size_t count) {
    Rule rule;
    if (faults::take(Call::kRead, faults::pathOf(fd), false, &rule) != nullptr) {
        if (rule.error != 0) {
            errno = rule.error;
            return -1;
        }
        const ssize_t got = sim::readNode(fd, buffer, count);
        if (got <= 0) return got;
        return got > static_cast<ssize_t>(rule.short_by) ? got - static_cast<ssize_t>(rule.short_by)
                                                         : 0;
    }
    return sim::readNode(fd, buffer, count);
}

int poll(struct pollfd* fds, nfds_t nfds, int timeout) {
    using Poll = int (*)(struct pollfd*, nfds_t, int);
    static const Poll real = faults::next<Poll>("poll");
    if (nfds == faults::kModuleSlots) {
        ++faults::module_polls;
        int left = faults::polls_to_interrupt.load();
        while (left > 0 && !faults::polls_to_interrupt.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            errno = EINTR;
            return -1;
        }
    }
    return real(fds, nfds, timeout);
}

int close(int fd) {
    using Close = int (*)(int);
    static const Close real = faults::next<Close>("close");
    faults::track(fd, "");
    sim::closingNode(fd);
    return real(fd);
}

// As the C library declares it; every request's argument is one pointer.
int ioctl(int fd, unsigned long request, ...) noexcept {
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl real = faults::next<Ioctl>("ioctl");
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (const faults::IoctlHook hook = faults::ioctl_hook.load())
        hook(request, faults::ioctl_context.load());
    return real(fd, request, argument);
}

int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
    using ClockGettime = int (*)(clockid_t, struct timespec*);
    static const ClockGettime real = faults::next<ClockGettime>("clock_gettime");
    if (clock == CLOCK_BOOTTIME) {
        if (const faults::ClockHook hook = faults::clock_hook.load())
            hook(faults::clock_context.load());
    }
    return real(clock, now);
}

int pipe(int fds[2]) {
    using Pipe = int (*)(int*);
    static const Pipe real = faults::next<Pipe>("pipe");
    const int result = real(fds);
    if (result == 0) {
        faults::pipe_read = fds[0];
        faults::pipe_write = fds[1];
    }
    return result;
}

}  // extern "C"

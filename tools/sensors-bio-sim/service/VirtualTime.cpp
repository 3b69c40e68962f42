// The clock and wait calls the program takes over from the module and the
// libraries, so that under --speed other than 1 they follow the simulated
// phone's virtual clock (sim/VirtualClock.h): clock_gettime, gettimeofday
// and time read it, the sleeps and poll of a seated thread wait through
// it. With the clock off each goes straight to the C library's. Weak, so
// that a program with definitions of its own keeps them. Defined and
// looked up under their plain names, whatever time_t the build asks for.
#undef _TIME_BITS
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "sim/InputDevice.h"
#include "sim/VirtualClock.h"

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);
using Nanosleep = int (*)(const timespec*, timespec*);
using ClockNanosleep = int (*)(clockid_t, int, const timespec*, timespec*);
using Usleep = int (*)(useconds_t);
using Gettimeofday = int (*)(timeval*, void*);
using Time = time_t (*)(time_t*);

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int64_t nanoseconds(const timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec fromNanoseconds(int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Which clock a clock id reads under virtual time; 0 for one it leaves real
// (the CPU-time clocks, CLOCK_MONOTONIC_RAW).
int64_t virtualNs(clockid_t id) {
    switch (id) {
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_BOOTTIME:
            return sim::VirtualClock::monotonicNs();
        case CLOCK_REALTIME:
        case CLOCK_REALTIME_COARSE:
            return sim::VirtualClock::realtimeNs();
        default:
            return 0;
    }
}

bool virtualTime() {
    return sim::VirtualClock::on();
}

int sleepFor(int64_t ns) {
    sim::VirtualClock::wait(sim::VirtualClock::monotonicNs() + ns, {});
    return 0;
}

// What poll would report now: the phone's nodes by the frames they hold
// (their PTY byte may still be on its way), the rest by the kernel.
int pollNow(pollfd* fds, nfds_t count) {
    constexpr nfds_t kMost = 64;
    pollfd others[kMost];
    nfds_t where[kMost];
    nfds_t other_count = 0;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
        if (fds[i].fd < 0) continue;
        const int node = sim::InputDevice::readiness(fds[i].fd);
        if (node >= 0) {
            fds[i].revents = static_cast<short>(node & (fds[i].events | POLLHUP | POLLERR));
            if (fds[i].revents != 0) ++ready;
        } else if (other_count < kMost) {
            others[other_count] = fds[i];
            where[other_count++] = i;
        }
    }
    if (other_count > 0 && sim::realPoll(others, other_count, 0) > 0) {
        for (nfds_t k = 0; k < other_count; ++k) {
            fds[where[k]].revents = others[k].revents;
            if (others[k].revents != 0) ++ready;
        }
    }
    return ready;
}

}  // namespace

extern "C" {

__attribute__((weak)) int clock_gettime(clockid_t id, timespec* ts) {
    static const ClockGettime real = next<ClockGettime>("clock_gettime");
    if (!virtualTime()) return real(id, ts);
    const int64_t ns = virtualNs(id);
    if (ns == 0) return real(id, ts);
    *ts = fromNanoseconds(ns);
    return 0;
}

__attribute__((weak)) int gettimeofday(timeval* tv, void* tz) {
    static const Gettimeofday real = next<Gettimeofday>("gettimeofday");
    if (!virtualTime()) return real(tv, tz);
    const int64_t ns = sim::VirtualClock::realtimeNs();
    tv->tv_sec = static_cast<time_t>(ns / 1000000000);
    tv->tv_usec = static_cast<suseconds_t>(ns % 1000000000 / 1000);
    return 0;
}

__attribute__((weak)) time_t time(time_t* out) {
    static const Time real = next<Time>("time");
    if (!virtualTime()) return real(out);
    const time_t now = static_cast<time_t>(sim::VirtualClock::realtimeNs() / 1000000000);
    if (out != nullptr) *out = now;
    return now;
}

__attribute__((weak)) int nanosleep(const timespec* duration, timespec* left) {
    static const Nanosleep real = next<Nanosleep>("nanosleep");
    if (!sim::VirtualClock::governs()) return real(duration, left);
    if (duration->tv_nsec < 0 || duration->tv_nsec >= 1000000000) {
        errno = EINVAL;
        return -1;
    }
    return sleepFor(nanoseconds(*duration));
}

__attribute__((weak)) int clock_nanosleep(clockid_t id, int flags, const timespec* request,
                                          timespec* left) {
    static const ClockNanosleep real = next<ClockNanosleep>("clock_nanosleep");
    if (!sim::VirtualClock::governs() || virtualNs(id) == 0) return real(id, flags, request, left);
    const int64_t wanted = nanoseconds(*request);
    if ((flags & TIMER_ABSTIME) == 0) return sleepFor(wanted);
    const int64_t now = virtualNs(id);
    return wanted > now ? sleepFor(wanted - now) : 0;
}

__attribute__((weak)) int usleep(useconds_t us) {
    static const Usleep real = next<Usleep>("usleep");
    if (!sim::VirtualClock::governs()) return real(us);
    return sleepFor(static_cast<int64_t>(us) * 1000);
}

__attribute__((weak)) int poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (!sim::VirtualClock::governs()) return sim::realPoll(fds, count, timeout_ms);
    const int ready = pollNow(fds, count);
    if (ready != 0 || timeout_ms == 0) return ready;
    const int64_t deadline = timeout_ms < 0 ? INT64_MAX
                                            : sim::VirtualClock::monotonicNs() +
                                                  static_cast<int64_t>(timeout_ms) * 1000000;
    int found = 0;
    sim::VirtualClock::wait(deadline, [fds, count, &found] {
        found = pollNow(fds, count);
        return found != 0;
    });
    return found;
}

}  // extern "C"

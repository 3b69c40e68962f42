// The simulated phone's virtual clock, for runs faster than real time.
//
// Every thread that takes part in a run (the service's, the module's
// polling thread, each simulated kernel driver, the kernel's control-file
// thread) holds a seat. Time stands still while any seated thread runs,
// and moves only once every one of them waits: for a moment of the clock
// (a sleep, a poll's timeout, the next frame), or for something only
// another thread can bring (a readable descriptor, a flag). The clock then
// asks the waiters, in the order their seats were taken, whether what they
// wait for has come, and lets the first that says so run; when none has, it
// jumps to the earliest moment anyone waits for and lets the first thread
// due run alone. One thread at a time, in a fixed order, and time frozen
// while it runs: two runs with the same inputs do the same things at the
// same virtual moments.
//
// The clock is off unless started; then every wait here is the plain one.
// A seated thread's clock reads (CLOCK_MONOTONIC, CLOCK_BOOTTIME and
// CLOCK_REALTIME) follow it once the program's interposed calls route them
// here; a thread that must keep real time (a watchdog) says so with
// RealTime.
#pragma once

#include <poll.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sim {

class VirtualClock {
public:
    // Where the virtual clocks stand when it starts, so that runs repeat to
    // the byte: 100 s after boot, 2026-01-01 00:00:00 UTC.
    static constexpr int64_t kMonotonicStartNs = 100000000000;
    static constexpr int64_t kRealtimeStartNs = 1767225600000000000;

    // speed 0: jump at once; N: keep virtual time at most N times the real
    // time elapsed. Before any seat is taken.
    static void start(int speed);
    // Ends virtual time for good: waits go back to the real clock, which
    // from here runs on at its own pace from where the virtual one stood.
    static void stop();
    static bool on();
    // Paces from here: the set-up before does not count as time the
    // virtual clock may make up for.
    static void paceFromNow();

    // What this thread's clock reads give, in nanoseconds.
    static int64_t monotonicNs();
    static int64_t realtimeNs();
    // The real clock, whatever the thread.
    static int64_t realNs();
    // Virtual time elapsed since start.
    static int64_t elapsedNs();

    // Whether this thread waits through the clock.
    static bool governs();

    // A thread's place among those the clock waits for. Taken by the thread
    // that starts it, before it starts (so the clock cannot move before the
    // new thread runs), then sat on by the new thread; given back when it
    // goes. Empty while the clock is off.
    class Seat {
    public:
        Seat() = default;
        Seat(Seat&& other) noexcept : id(other.id) { other.id = 0; }
        Seat& operator=(Seat&&) = delete;
        ~Seat();
        void sit();

    private:
        friend class VirtualClock;
        explicit Seat(uint64_t id) : id(id) {}
        uint64_t id = 0;
    };
    static Seat take();

    // While it lives, this seated thread waits for the others on the real
    // clock (a join, a patience), so the clock does not wait for it.
    class Idle {
    public:
        Idle();
        ~Idle();
        Idle(const Idle&) = delete;
        Idle& operator=(const Idle&) = delete;

    private:
        bool counted = false;
    };

    // While it lives, this thread reads the real clock.
    class RealTime {
    public:
        RealTime();
        ~RealTime();
        RealTime(const RealTime&) = delete;
        RealTime& operator=(const RealTime&) = delete;
    };

    // A seated thread waits until the monotonic clock reaches deadline_ns
    // (INT64_MAX: no moment) or, asked while no seated thread runs, ready()
    // holds (ready may be empty, and runs on whichever thread asks, with no
    // lock of the clock's held). True when ready() said so.
    static bool wait(int64_t deadline_ns, const std::function<bool()>& ready);
};

// condition_variable's waits, through the clock where it governs the thread.
template <typename Ready>
bool waitUntilNs(std::unique_lock<std::mutex>& lock, int64_t deadline_ns, Ready ready) {
    while (!ready()) {
        lock.unlock();
        std::mutex& mutex = *lock.mutex();
        const bool woken = VirtualClock::wait(deadline_ns, [&mutex, &ready] {
            std::lock_guard<std::mutex> guard(mutex);
            return ready();
        });
        lock.lock();
        if (!woken) return ready();
    }
    return true;
}

template <typename Ready>
void clockWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
    if (!VirtualClock::governs()) return cv.wait(lock, ready);
    waitUntilNs(lock, INT64_MAX, ready);
}

template <typename Ready>
bool clockWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::chrono::steady_clock::time_point due, Ready ready) {
    if (!VirtualClock::governs()) return cv.wait_until(lock, due, ready);
    const int64_t deadline =
        std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
    return waitUntilNs(lock, deadline, ready);
}

// The C library's poll, past any interposed one.
int realPoll(pollfd* fds, nfds_t count, int timeout_ms);

}  // namespace sim

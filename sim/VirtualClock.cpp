// The plain calls, whose timespec the C library's plain symbols take.
#undef _TIME_BITS
#include "VirtualClock.h"

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>
#include <thread>

namespace sim {

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);
using Poll = int (*)(pollfd*, nfds_t, int);

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int64_t realClock(clockid_t id) {
    static const ClockGettime real = next<ClockGettime>("clock_gettime");
    timespec now{};
    real(id, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Waiter {
    int64_t deadline;
    const std::function<bool()>* ready;
    Waiter(int64_t deadline, const std::function<bool()>* ready)
        : deadline(deadline), ready(ready) {}
    std::atomic<bool> released{false};
    bool was_ready = false;
    // Its own, so that a release wakes this thread alone.
    std::condition_variable turn;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> on{false};
    std::atomic<bool> stopped{false};
    int speed = 0;
    // Virtual time elapsed; after stop, what had elapsed then.
    std::atomic<int64_t> elapsed{0};
    int64_t stopped_at_real = 0;
    // The real moment that virtual 0 is paced from.
    int64_t paced_from_real = 0;
    // Seated threads not waiting.
    int running = 0;
    uint64_t next_seat = 1;
    std::map<uint64_t, Waiter*> waiting;
    bool scheduling = false;
    // Counts every change to `waiting` and `running`, so a scheduler that
    // let go of the lock knows whether what it asked still holds.
    uint64_t generation = 0;
};

State& state() {
    static State* shared = new State;  // outlives every thread that waits
    return *shared;
}

// How far the paced clock may fall behind the real one before it gives up
// catching up.
constexpr int64_t kMostBehindNs = 20000000;

// About 20 microseconds of looking before a waiter sleeps.
constexpr int kSpins = 2000;

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

thread_local uint64_t seat_id = 0;
thread_local int real_time_depth = 0;

// A real wait of the clock's own, which must not read the virtual clock.
void realWaitUntil(std::unique_lock<std::mutex>& lock, int64_t real_deadline) {
    ++real_time_depth;
    const int64_t left = real_deadline - realClock(CLOCK_MONOTONIC);
    if (left > 0) state().changed.wait_for(lock, std::chrono::nanoseconds(left));
    --real_time_depth;
}

void release(State& s, Waiter& waiter, bool ready) {
    waiter.released = true;
    waiter.was_ready = ready;
    ++s.running;
    ++s.generation;
    waiter.turn.notify_one();
}

// With the lock held and no seated thread running: lets the next thread
// run, the first that has what it waits for, else the first due. When no
// waiter has a moment, only the outside (a signal, a thread coming back
// from a real wait) can change anything: a waiter keeps looking, any
// other caller leaves that to the waiters.
void schedule(std::unique_lock<std::mutex>& lock, bool waiter) {
    State& s = state();
    while (s.running == 0 && !s.stopped && !s.scheduling && !s.waiting.empty()) {
        s.scheduling = true;
        const uint64_t asked_in = s.generation;
        std::vector<Waiter*> askable;
        for (const auto& entry : s.waiting)
            if (entry.second->ready != nullptr && *entry.second->ready)
                askable.push_back(entry.second);
        lock.unlock();
        Waiter* ready = nullptr;
        for (Waiter* waiter : askable) {
            if ((*waiter->ready)()) {
                ready = waiter;
                break;
            }
        }
        lock.lock();
        s.scheduling = false;
        if (s.generation != asked_in || s.running != 0) continue;
        if (ready != nullptr) return release(s, *ready, true);
        Waiter* due = nullptr;
        for (const auto& entry : s.waiting)
            if (due == nullptr || entry.second->deadline < due->deadline) due = entry.second;
        if (due->deadline == INT64_MAX) {
            if (!waiter) return;
            realWaitUntil(lock, realClock(CLOCK_MONOTONIC) + 1000000);
            continue;
        }
        const int64_t target = due->deadline - VirtualClock::kMonotonicStartNs;
        if (s.speed > 0) {
            const int64_t due_real = s.paced_from_real + target / s.speed;
            const int64_t now_real = realClock(CLOCK_MONOTONIC);
            if (due_real > now_real) {
                realWaitUntil(lock, due_real);
                if (s.generation != asked_in || s.running != 0) continue;
            } else if (now_real - due_real > kMostBehindNs) {
                // Far behind (the set-up, a slow module): no burst to catch
                // up; a wait that overslept is made up for.
                s.paced_from_real = now_real - kMostBehindNs - target / s.speed;
            }
        }
        if (target > s.elapsed.load()) s.elapsed.store(target);
        return release(s, *due, false);
    }
}

// The time a stopped clock has reached.
int64_t elapsedNow() {
    State& s = state();
    if (!s.stopped.load()) return s.elapsed.load();
    return s.elapsed.load() + realClock(CLOCK_MONOTONIC) - s.stopped_at_real;
}

// A wait outside the clock's turns: on the real clock, looking at ready()
// every millisecond.
bool waitOutside(int64_t deadline_ns, const std::function<bool()>& ready) {
    for (;;) {
        if (ready && ready()) return true;
        const int64_t left = deadline_ns - VirtualClock::monotonicNs();
        if (left <= 0) return false;
        VirtualClock::RealTime real;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(left, 1000000)));
    }
}

}  // namespace

void VirtualClock::start(int speed) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.speed = speed;
    s.paced_from_real = realClock(CLOCK_MONOTONIC);
    s.on.store(true);
}

void VirtualClock::stop() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.on.load() || s.stopped.load()) return;
    s.stopped_at_real = realClock(CLOCK_MONOTONIC);
    s.stopped.store(true);
    for (const auto& entry : s.waiting) entry.second->turn.notify_one();
    s.changed.notify_all();
}

void VirtualClock::paceFromNow() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.speed > 0) s.paced_from_real = realClock(CLOCK_MONOTONIC) - s.elapsed.load() / s.speed;
}

bool VirtualClock::on() {
    return state().on.load();
}

int64_t VirtualClock::monotonicNs() {
    if (!on() || real_time_depth > 0) return realClock(CLOCK_MONOTONIC);
    return kMonotonicStartNs + elapsedNow();
}

int64_t VirtualClock::realtimeNs() {
    if (!on() || real_time_depth > 0) return realClock(CLOCK_REALTIME);
    return kRealtimeStartNs + elapsedNow();
}

int64_t VirtualClock::realNs() {
    return realClock(CLOCK_MONOTONIC);
}

int64_t VirtualClock::elapsedNs() {
    return on() ? elapsedNow() : 0;
}

bool VirtualClock::governs() {
    return on() && seat_id != 0 && real_time_depth == 0 && !state().stopped.load();
}

VirtualClock::Seat VirtualClock::take() {
    State& s = state();
    if (!on()) return Seat();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.running;
    ++s.generation;
    return Seat(s.next_seat++);
}

void VirtualClock::Seat::sit() {
    seat_id = id;
}

VirtualClock::Seat::~Seat() {
    if (id == 0) return;
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (seat_id == id) seat_id = 0;
    --s.running;
    ++s.generation;
    schedule(lock, false);
}

VirtualClock::Idle::Idle() {
    if (!governs()) return;
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    counted = true;
    ++real_time_depth;
    --s.running;
    ++s.generation;
    schedule(lock, false);
}

VirtualClock::Idle::~Idle() {
    if (!counted) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    --real_time_depth;
    ++s.running;
    ++s.generation;
}

VirtualClock::RealTime::RealTime() {
    ++real_time_depth;
}

VirtualClock::RealTime::~RealTime() {
    --real_time_depth;
}

bool VirtualClock::wait(int64_t deadline_ns, const std::function<bool()>& ready) {
    if (!governs()) return waitOutside(deadline_ns, ready);
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.stopped.load()) {
        lock.unlock();
        return waitOutside(deadline_ns, ready);
    }
    Waiter waiter{deadline_ns, &ready};
    s.waiting[seat_id] = &waiter;
    --s.running;
    ++s.generation;
    while (!waiter.released && !s.stopped.load()) {
        if (s.running == 0 && !s.scheduling) {
            schedule(lock, true);
            continue;
        }
        // The next turn often comes within microseconds, sooner than a
        // sleeping thread wakes: look for it a little before sleeping.
        lock.unlock();
        for (int spin = 0; spin < kSpins && !waiter.released.load(); ++spin) spinPause();
        lock.lock();
        if (!waiter.released.load() && !(s.running == 0 && !s.scheduling)) waiter.turn.wait(lock);
    }
    s.waiting.erase(seat_id);
    if (!waiter.released) {
        ++s.running;
        lock.unlock();
        return waitOutside(deadline_ns, ready);
    }
    return waiter.was_ready;
}

int realPoll(pollfd* fds, nfds_t count, int timeout_ms) {
    static const Poll real = next<Poll>("poll");
    return real(fds, count, timeout_ms);
}

}  // namespace sim

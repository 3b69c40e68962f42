/*
 * Plays the chip's side of the grip sensor on a thread of its own. Write handlers turn the text
 * written to the enable and poll_delay files into enabled and period_ns, and the thread samples
 * hand at that period while enabled. One mutex covers both sides and stays held through a send, so
 * once a disabling write is handled, no change goes out until the next enabling.
 */
#include "GripKernel.h"

#include <math.h>
#include <stdlib.h>

#include <chrono>

#include "Phone.h"
#include "VirtualClock.h"
#include "drivers/base/sensor_constants.h"

namespace sim {

// At 4.5 s the cycle stands at 1.5, gripped; at 5.5 s it stands at 2.5, released.
bool GripKernel::gripped(double seconds_enabled) {
    const double in_cycle = fmod(seconds_enabled, 3.0);
    return in_cycle >= 1.0 && in_cycle < 2.2;
}

GripKernel::GripKernel(Phone& phone, std::function<bool(double)> hand)
    : phone(phone), hand(std::move(hand)) {
    phone.grip().setAbs(GRIP_STATE_AXIS, 0);
    Testbed& bed = phone.testbed();
    bed.setWriteHandler(Phone::enablePath(Phone::kGripNumber),
                        [this](const std::string& bytes) { onEnable(atoi(bytes.c_str())); });
    bed.setWriteHandler(Phone::pollDelayPath(Phone::kGripNumber), [this](const std::string& bytes) {
        onPollDelay(strtoll(bytes.c_str(), nullptr, 10));
    });
    thread = std::thread([this, seat = VirtualClock::take()]() mutable {
        seat.sit();
        run();
    });
}

GripKernel::~GripKernel() {
    Testbed& bed = phone.testbed();
    // Cleared before the join, so that no write reaches this object while it goes.
    bed.setWriteHandler(Phone::enablePath(Phone::kGripNumber), {});
    bed.setWriteHandler(Phone::pollDelayPath(Phone::kGripNumber), {});
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    VirtualClock::Idle idle;
    thread.join();
}

void GripKernel::onEnable(int value) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        enabled = value != 0;
    }
    wake.notify_all();
}

void GripKernel::onPollDelay(int64_t ns) {
    // A period the chip cannot run at leaves the last one in place.
    if (ns <= 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A wait under way keeps its deadline; the new period counts from the one after.
        period_ns = ns;
    }
    wake.notify_all();
}

void GripKernel::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        clockWait(wake, lock, [this] { return stopping || enabled; });
        const Clock::time_point enabled_at = Clock::now();
        // Starts as released, so enabling reports nothing unless the first sample, taken at once,
        // finds a hand.
        bool reported = false;
        Clock::time_point next = enabled_at;
        while (!stopping && enabled) {
            const double seconds = std::chrono::duration<double>(Clock::now() - enabled_at).count();
            const bool state = hand(seconds);
            if (state != reported) {
                reported = state;
                phone.grip().setAbs(GRIP_STATE_AXIS, state ? 1 : 0);
                // Counted first: a reader that has the records sees the count.
                changes_sent.fetch_add(1);
                // Sent as state + 1, since a relative record of value 0 would be dropped: 2 is
                // gripped, 1 released.
                phone.grip().send({{EV_REL, GRIP_STATE_CODE, (state ? 1 : 0) + 1}, {EV_SYN, 0, 0}});
            }
            // Steps from the last deadline, not from now, so the time a sample takes does not add
            // up.
            next += std::chrono::nanoseconds(period_ns);
            clockWaitUntil(wake, lock, next, [this] { return stopping || !enabled; });
        }
        phone.grip().setAbs(GRIP_STATE_AXIS, 0);
    }
}

}  // namespace sim

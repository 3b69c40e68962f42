// What the frame being read from an input device has carried so far, and
// what its sync record makes of it, the kernel's overflow marker included.
// Kept by a driver on the poll thread.
#pragma once

#include <linux/input.h>
#include <stdint.h>

class InputFrame {
public:
    enum class End {
        kSample,    // the frame ends in a sample event
        kNoSample,  // it ends in none: see end()
        // The kernel's overflow marker (SYN_DROPPED): it threw records
        // away. The frame in progress and every record up to and including
        // the next SYN_REPORT are discarded: they make no sample event.
        kOverflow,
        kDiscardedSync,  // another sync record among the discarded ones
        // The SYN_REPORT that ends the discarded records; the frame after
        // it is whole again.
        kResync,
    };

    // A record with a sample value, a flush answer, or a read that lost
    // records of the frame.
    void noteValue() { has_values = true; }
    void noteFlush() { has_flush = true; }
    void noteLost() { lost = true; }
    // What the frame in progress carried so far. A flush answer among
    // discarded records is still answered.
    bool hasValues() const { return has_values; }
    bool hasFlush() const { return has_flush; }

    // At a sync record with code sync_code. Outside discarded records it
    // ends the frame, and a new one begins: a flush answer alone ends in no
    // sample, as the values it would repeat are not new, and nor does a
    // frame whose records a partial read lost, as they would be the frame
    // before's.
    End end(uint16_t sync_code) {
        if (sync_code == SYN_DROPPED || discarding) return endDiscarding(sync_code);
        const bool no_sample = (has_flush && !has_values) || lost;
        clear();
        return no_sample ? End::kNoSample : End::kSample;
    }

private:
    End endDiscarding(uint16_t sync_code);

    void clear() { has_values = has_flush = lost = false; }

    bool has_values = false;
    bool has_flush = false;
    bool lost = false;
    bool discarding = false;
};

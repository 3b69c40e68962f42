// What the frame being read from an input device has carried so far, and
// what its sync record makes of it. Kept by a driver on the poll thread.
#pragma once

class InputFrame {
public:
    enum class End {
        kSample,    // the frame ends in a sample event
        kNoSample,  // it ends in none: see end()
    };

    // A record with a sample value, a flush answer, or a read that lost
    // records of the frame.
    void noteValue() { has_values = true; }
    void noteFlush() { has_flush = true; }
    void noteLost() { lost = true; }

    // At the frame's sync record; a new frame begins after it. A
    // flush answer alone ends in no sample: the values it would repeat are
    // not new. Nor does a frame whose records a partial read lost: they
    // would be those of the frame before.
    End end();

private:
    bool has_values = false;
    bool has_flush = false;
    bool lost = false;
};

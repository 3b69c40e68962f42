// The signals that stop a run: Ctrl-C, termination and a hang-up.
#pragma once

#include <signal.h>

namespace simulator {

// The signals are taken as readable events of a descriptor, so no handler
// runs inside the module or the simulated kernel. Made before any thread
// starts, so that every thread inherits the mask.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to timeout_ms; true when a stop signal came.
    bool wait(int timeout_ms);

private:
    sigset_t set;
    int fd = -1;
};

}  // namespace simulator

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
    // The signal that stopped the run, 0 while none did.
    int received() const { return signal_number; }

private:
    sigset_t set;
    int fd = -1;
    int signal_number = 0;
};

// Ends the process with status, or when a stop signal ended the run, by
// that signal with its default action, as a shell expects of a tool (130
// for Ctrl-C), so that a loop of runs stops too. Safe in any thread.
[[noreturn]] void endProcess(int status, int stop_signal);

}  // namespace simulator

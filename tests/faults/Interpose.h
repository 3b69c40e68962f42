// Faults the simulated phone cannot make, made by the test program itself: it
// defines open, read, write, poll, pipe, ioctl and clock_gettime, which the
// module loaded into it reaches before the C library (and before the
// simulated phone's and umockdev's own wrappers, which the definitions here
// call on). Without a rule every call passes unchanged.
#pragma once

#include <stddef.h>

#include <string>

namespace faults {

enum class Call { kOpen, kRead, kWrite, kMkdir };

// A rule for the calls on files whose path (as the module asked for it)
// ends in path_suffix: the next `times` calls (-1: every call) fail with
// error, or, with error 0 and `short_by` above 0, write or read that many
// bytes less than asked (a read still takes the bytes, and reports less).
// Opens for reading pass an kOpen rule unless it names a read-only file.
struct Rule {
    Call call;
    std::string path_suffix;
    int error = 0;
    int times = -1;
    size_t short_by = 0;
    // kOpen: only opens that ask to write.
    bool writers_only = true;
};

void addRule(const Rule& rule);
void clearRules();

// poll calls on the module's four-slot set: the next n fail with EINTR.
void interruptPolls(int n);
// How many polls of four slots were made since the last reset.
long modulePolls();
void resetModulePolls();

// The last pipe made, as its two descriptors (-1 before any).
void lastPipe(int* read_end, int* write_end);

// While set, hook(request, context) runs on the calling thread before each
// ioctl goes through; null clears it.
using IoctlHook = void (*)(unsigned long request, void* context);
void setIoctlHook(IoctlHook hook, void* context);

// While set, hook(context) runs on the calling thread before each read of
// CLOCK_BOOTTIME, the clock of the events' timestamps; null clears it.
using ClockHook = void (*)(void* context);
void setBootClockHook(ClockHook hook, void* context);

}  // namespace faults

// The event path and the three references it is measured against. Each
// reader answers the service's poll call: it fills up to count events, waits
// while it has none, and returns as soon as it has some and nothing more is
// ready (or the buffer is full).
#pragma once

#include <memory>

#include <hardware/sensors.h>

#include "bench/Workload.h"

namespace bench {

enum class ReaderKind {
    // The poll device's pollEvents over the three drivers.
    kModule,
    // A bare loop with the design's system calls: four poll slots, one read
    // of at most 7 heart-rate (4 grip) records per ask, each driver asked
    // once per pass, a timeout-0 poll before returning, and the design's log
    // lines, formatted and written without a log layer. Like the module, it
    // hands out records it holds without reading first.
    kDesignShaped,
    // The best bare loop: one read per buffer-full on non-blocking
    // descriptors, a poll only when nothing is there.
    kBest,
    // Reads buffer-fulls and counts sample ends: the limit of the descriptor.
    kCountOnly,
};
constexpr ReaderKind kReaderKinds[] = {ReaderKind::kModule, ReaderKind::kDesignShaped,
                                       ReaderKind::kBest, ReaderKind::kCountOnly};
const char* readerName(ReaderKind kind);

class EventReader {
public:
    virtual ~EventReader() = default;
    // The number of events written (count-only: the number it would write).
    virtual int poll(sensors_event_t* data, int count) = 0;
};

// Every reader decodes alike (raw PPG with LED IR and LED RED from the
// heart-rate stream, grip from its stream), takes one timestamp per sample
// and copies whole event records. The module adopts descriptors of its own
// for the pipes' read ends, so that readers of one set of pipes may take
// turns (the best and count-only loops make them non-blocking).
// With logging on, the design-shaped loop writes the design's log lines to
// standard error, as the module's log does.
std::unique_ptr<EventReader> makeReader(ReaderKind kind, KernelPipes& pipes, Sensors sensors,
                                        bool logging);

}  // namespace bench

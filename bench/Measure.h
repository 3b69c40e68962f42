// What a reader is measured on: drains of samples written ahead, and
// streams of samples paced like a kernel's.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "bench/Counters.h"
#include "bench/Readers.h"
#include "bench/Workload.h"

namespace bench {

struct DrainCase {
    Layout layout;
    int active;
    int buffer;
    bool logging;
};

// A drain case's pipes, readers and batch of samples. The readers share the
// pipes and take turns: each batch is written ahead into them, then drained
// by one reader until it has returned every event of it; the caller times
// the drains.
class Drain {
public:
    Drain(const std::vector<ReaderKind>& kinds, const DrainCase& c);

    void send() const;
    // Aborts unless reader (an index into kinds) returns exactly the batch's
    // events. The calling thread's counts while it drained.
    Counts drainBatch(size_t reader);
    long batchEvents() const { return batch_events; }

private:
    std::vector<ReaderKind> kinds;
    int buffer_events;
    bool grip;
    KernelPipes pipes;
    std::vector<input_event> hrm;
    std::vector<input_event> grip_records;
    long batch_events;
    std::vector<std::unique_ptr<EventReader>> readers;
    std::vector<sensors_event_t> buffer;
};

// The calling thread's CPU time, the clock of Google Benchmark's default
// timer.
int64_t threadCpuNs();

struct StreamRun {
    // CPU time of the polling thread per second of streaming.
    double cpu_ms_per_second;
    // From the write of a sample to the return of its raw-PPG event.
    double latency_p50_us;
    double latency_p99_us;
    double latency_max_us;
    // System calls of the polling thread per heart-rate sample.
    double polls_per_sample;
    double reads_per_sample;
};

// Raw PPG (14-record samples) and grip at rate_hz for the given time, sent
// at the same instants to every reader of kinds, each on pipes of its own and
// polled on a thread of its own (so they share the machine's state), one
// write per sample; each reader polls with a buffer of 256 events, as the
// sensor service does, logging silenced.
std::vector<StreamRun> stream(const std::vector<ReaderKind>& kinds, int rate_hz, double seconds);

// Where the module's log goes while a case runs: nowhere (every tag
// silenced) or, with every line passing, a file unlinked at once.
class LogTarget {
public:
    explicit LogTarget(bool on);
    ~LogTarget();
    LogTarget(const LogTarget&) = delete;
    LogTarget& operator=(const LogTarget&) = delete;

private:
    int saved_stderr = -1;
};

}  // namespace bench

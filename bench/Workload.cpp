/*
 * Makes the input records for the benchmark and carries them through pipes to the readers. Sample
 * values follow from the sample index alone, so runs are repeatable and a reader's output can be
 * traced back to the sample it came from. KernelPipes owns both ends of each pipe, and any failing
 * pipe call ends the process.
 */
#include "bench/Workload.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "drivers/base/sensor_constants.h"
#include "sim/HrmKernel.h"

namespace bench {

namespace {

// The most an unprivileged process may ask for by default.
constexpr int kPipeBytes = 1 << 20;

input_event record(uint16_t type, uint16_t code, int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// Prints the reason from errno, so call it directly after the call that failed.
[[noreturn]] void fail(const char* what) {
    perror(what);
    abort();
}

}  // namespace

int recordsPerSample(Layout layout) {
    return layout == Layout::kFull ? 14 : 6;
}

const char* layoutName(Layout layout) {
    return layout == Layout::kFull ? "14-record (5 REL, 8 ABS, sync)" : "6-record (5 REL, sync)";
}

Sensors sensorsOf(int active) {
    switch (active) {
        case 1:
            return Sensors{1, false};
        case 3:
            return Sensors{3, false};
        // Takes 4 and any other value that is not 1 or 3.
        default:
            return Sensors{3, true};
    }
}

// Index 1234 gives rel[0] 150234, rel[1] 110534 and rel[2] 1234, and abs[0] 20034. The short
// layout drops the EV_ABS records but keeps the sync, without which no reader would see the sample
// end.
std::vector<input_event> hrmSample(Layout layout, uint32_t index) {
    sim::HrmSample sample;
    sample.rel[0] = 150000 + static_cast<int32_t>(index % 1000);
    sample.rel[1] = 110000 + static_cast<int32_t>(index % 700);
    sample.rel[2] = static_cast<int32_t>(index);
    for (int i = 0; i < 8; ++i) sample.abs[i] = 20000 + i + static_cast<int32_t>(index % 100);
    std::vector<input_event> records;
    for (const sim::Event& event : sim::HrmKernel::frame(sample)) {
        if (layout == Layout::kShort && event.type == EV_ABS) continue;
        records.push_back(record(event.type, event.code, event.value));
    }
    return records;
}

// Even indexes report 1 and odd ones 2, which the decoder turns into 0.0 and 5.0.
std::vector<input_event> gripSample(uint32_t index) {
    return {record(EV_REL, GRIP_STATE_CODE, static_cast<int32_t>(index % 2) + 1),
            record(EV_SYN, 0, 0)};
}

// Exact for indexes up to 2^24 (16777216); above that a float can no longer hold every whole
// number.
uint32_t sampleIndexOf(float raw_ppg_data2) {
    return static_cast<uint32_t>(raw_ppg_data2);
}

KernelPipes::KernelPipes() : pipe_bytes(kPipeBytes) {
    for (int s = 0; s < kStreams; ++s) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) fail("poll_bench: pipe");
        // Where the limit is lower, batches shrink to what the pipe holds.
        int size = fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);
        if (size < 0) size = fcntl(fds[1], F_GETPIPE_SZ);
        if (size < 0) fail("poll_bench: F_GETPIPE_SZ");
        // Keeps the smallest size of the pipes, so a batch within capacity() fits any of them.
        if (size < pipe_bytes) pipe_bytes = size;
        read_fds[s] = fds[0];
        write_fds[s] = fds[1];
    }
}

KernelPipes::~KernelPipes() {
    for (int s = 0; s < kStreams; ++s) {
        close(read_fds[s]);
        close(write_fds[s]);
    }
}

// The duplicate shares the pipe's data and status flags with the original, and the caller must
// close it.
int KernelPipes::adoptableReadEnd(Stream stream) const {
    const int fd = fcntl(read_fds[stream], F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail("poll_bench: F_DUPFD_CLOEXEC");
    return fd;
}

void KernelPipes::send(Stream stream, const std::vector<input_event>& records) const {
    const size_t bytes = records.size() * sizeof(input_event);
    // The write end blocks, so a batch larger than the free space waits for a reader; when sender
    // and reader share a thread, it must fit. A partial write counts as a failure.
    if (write(write_fds[stream], records.data(), bytes) != static_cast<ssize_t>(bytes))
        fail("poll_bench: writing samples");
}

}  // namespace bench

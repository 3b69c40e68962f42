/*
 * Measures readers in two ways. A Drain fills its pipes with a batch prepared in the constructor,
 * then drainBatch has one reader empty them while the thread's calls are counted; send has to come
 * before each drainBatch. stream instead plays the kernel: the calling thread writes paced samples
 * into separate pipes per reader, while one thread per reader polls, compares return times with
 * the recorded send times and fills in its StreamRun. LogTarget redirects or silences the log for
 * as long as it lives.
 */
#include "bench/Measure.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <utils/SystemClock.h>

#include "drivers/base/sensor_constants.h"
#include "platform/log_sink.h"

namespace bench {

namespace {

// Samples per batch, if the pipes hold them.
constexpr int kBatchSamples = 2048;
constexpr int kServiceBuffer = 256;

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleepUntil(int64_t monotonic_ns) {
    timespec ts;
    ts.tv_sec = monotonic_ns / 1000000000LL;
    ts.tv_nsec = monotonic_ns % 1000000000LL;
    // The deadline is absolute, so a sleep cut short by a signal resumes towards the same instant,
    // and a deadline already past returns at once. The error comes back as the result, not in
    // errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

template <typename Make>
std::vector<input_event> batchOf(int samples, Make make) {
    std::vector<input_event> records;
    for (int i = 0; i < samples; ++i) {
        const std::vector<input_event> sample = make(static_cast<uint32_t>(i));
        records.insert(records.end(), sample.begin(), sample.end());
    }
    return records;
}

double percentile(const std::vector<int64_t>& sorted, double p) {
    const size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[i]) / 1000.0;
}

}  // namespace

// Time spent blocked in poll doesn't advance this clock, so waiting for samples costs a reader
// nothing.
int64_t threadCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

Drain::Drain(const std::vector<ReaderKind>& kinds, const DrainCase& c)
    : kinds(kinds), buffer_events(c.buffer), grip(sensorsOf(c.active).grip) {
    const Sensors sensors = sensorsOf(c.active);
    const int sample_bytes = recordsPerSample(c.layout) * static_cast<int>(sizeof(input_event));
    // send writes the whole batch before anyone reads, so it has to fit the pipe or the write
    // would block. At 24 bytes a record, a 14-record sample takes 336 bytes, and a capacity of
    // 65536 would allow 195 samples.
    const int samples = std::min(kBatchSamples, pipes.capacity() / sample_bytes);
    hrm = batchOf(samples, [&](uint32_t i) { return hrmSample(c.layout, i); });
    if (grip) grip_records = batchOf(samples, gripSample);
    // Counts one event per sample for each sensor in count(): 195 samples and a count of 3 make
    // 585.
    batch_events = static_cast<long>(samples) * sensors.count();
    for (const ReaderKind kind : kinds)
        readers.push_back(makeReader(kind, pipes, sensors, c.logging));
    // Sized once here, so that a drain's allocation count doesn't include this buffer.
    buffer.resize(static_cast<size_t>(c.buffer));
}

void Drain::send() const {
    pipes.send(kHrmStream, hrm);
    if (grip) pipes.send(kGripStream, grip_records);
}

Counts Drain::drainBatch(size_t reader) {
    const Counts before = threadCounts();
    long got = 0;
    while (got < batch_events) {
        const int n = readers[reader]->poll(buffer.data(), buffer_events);
        // A poll without events makes no progress, and the loop would spin on it.
        if (n <= 0) abort();
        got += n;
    }
    const Counts counts = threadCounts() - before;
    // The loop stops at or past the target, so what this catches is a last poll that returned more
    // than the batch held.
    if (got != batch_events) {
        fprintf(stderr, "poll_bench: %s returned %ld events of a batch of %ld\n",
                readerName(kinds[reader]), got, batch_events);
        abort();
    }
    return counts;
}

namespace {

// One reader of a streaming run, polled on a thread of its own.
struct Streamed {
    // Declared before reader because makeReader uses it: members are initialised in this order and
    // destroyed in reverse, so the pipes outlive the reader.
    KernelPipes pipes;
    std::unique_ptr<EventReader> reader;
    std::vector<std::atomic<int64_t>> sent;
    StreamRun run{};

    Streamed(ReaderKind kind, int samples)
        : reader(makeReader(kind, pipes, Sensors{1, true}, false)),
          sent(static_cast<size_t>(samples)) {}

    void poll(int samples, double seconds) {
        std::vector<int64_t> latencies;
        // Reserved ahead, so that growing the vector doesn't add CPU time to the measured loop.
        latencies.reserve(static_cast<size_t>(samples));
        std::vector<sensors_event_t> buffer(kServiceBuffer);
        const Counts counts_begin = threadCounts();
        const int64_t cpu_begin = threadCpuNs();
        // Ends on the number of HANDLE_BIO events, so grip events don't count towards it; it
        // relies on one such event per sample.
        while (static_cast<int>(latencies.size()) < samples) {
            const int n = reader->poll(buffer.data(), kServiceBuffer);
            // One time for all events of a poll, from the same clock that stream stores in sent.
            const int64_t returned = android::elapsedRealtimeNano();
            for (int i = 0; i < n; ++i) {
                if (buffer[i].sensor != HANDLE_BIO) continue;
                const uint32_t index = sampleIndexOf(buffer[i].data[2]);
                latencies.push_back(returned - sent[index].load(std::memory_order_relaxed));
            }
        }
        const int64_t cpu_ns = threadCpuNs() - cpu_begin;
        const Counts counts = threadCounts() - counts_begin;

        std::sort(latencies.begin(), latencies.end());
        // Nanoseconds to milliseconds, then per second: 12,000,000 ns over 4 s gives 3.0.
        run.cpu_ms_per_second = static_cast<double>(cpu_ns) / 1e6 / seconds;
        run.latency_p50_us = percentile(latencies, 0.50);
        run.latency_p99_us = percentile(latencies, 0.99);
        run.latency_max_us = static_cast<double>(latencies.back()) / 1000.0;
        run.polls_per_sample = static_cast<double>(counts.polls) / samples;
        run.reads_per_sample = static_cast<double>(counts.reads) / samples;
    }
};

}  // namespace

std::vector<StreamRun> stream(const std::vector<ReaderKind>& kinds, int rate_hz, double seconds) {
    const int samples = static_cast<int>(rate_hz * seconds);
    const int64_t period_ns = 1000000000LL / rate_hz;
    // Held by pointer, so that the address a polling thread uses stays put when the vector grows.
    std::vector<std::unique_ptr<Streamed>> readers;
    for (const ReaderKind kind : kinds) readers.emplace_back(new Streamed(kind, samples));

    std::vector<std::thread> pollers;
    for (size_t k = 0; k < kinds.size(); ++k) {
        Streamed* reader = readers[k].get();
        // Linux takes thread names of up to 15 characters and refuses longer ones.
        const char* name = readerName(kinds[k]);
        pollers.emplace_back([reader, name, samples, seconds] {
            // Named after its reader, for profilers.
            pthread_setname_np(pthread_self(), name);
            reader->poll(samples, seconds);
        });
    }

    // A lead of 20 ms gives the polling threads time to start and wait before the first sample.
    const int64_t start = monotonicNs() + 20000000;
    const size_t n = readers.size();
    for (int i = 0; i < samples; ++i) {
        // Computed from start, so lateness doesn't add up: at 100 Hz, sample 100 is due 1 s after
        // start whatever came before.
        sleepUntil(start + i * period_ns);
        const uint32_t index = static_cast<uint32_t>(i);
        const std::vector<input_event> hrm = hrmSample(Layout::kFull, index);
        const std::vector<input_event> grip = gripSample(index);
        // Each sample goes to every reader, the first one in turn.
        for (size_t k = 0; k < n; ++k) {
            // With two readers, even samples go to reader 0 first and odd ones to reader 1, so
            // neither keeps the advantage of the earlier write.
            Streamed& reader = *readers[(i + k) % n];
            // Stored before the write; afterwards, a quick poller could look up the time before it
            // was there.
            reader.sent[index].store(android::elapsedRealtimeNano(), std::memory_order_relaxed);
            reader.pipes.send(kHrmStream, hrm);
            reader.pipes.send(kGripStream, grip);
        }
    }
    // The pollers write run and use the readers, so they have to finish before the results are
    // copied and the readers destroyed.
    for (std::thread& poller : pollers) poller.join();

    std::vector<StreamRun> runs;
    for (const auto& reader : readers) runs.push_back(reader->run);
    return runs;
}

LogTarget::LogTarget(bool on) {
    setenv("ANDROID_LOG_TAGS", on ? "*:V" : "*:S", 1);
    platform::resetLogFilter();
    if (!on) return;
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/poll_bench-log-XXXXXX";
    // mkstemp writes the real name over the X's, hence the writable path.
    const int fd = mkstemp(&path[0]);
    if (fd < 0) {
        perror("poll_bench: log file");
        abort();
    }
    unlink(path.c_str());
    // Sends text still buffered to the old standard error before the descriptor changes.
    fflush(stderr);
    saved_stderr = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

LogTarget::~LogTarget() {
    // Still -1 if the log was silenced, when there is nothing to restore.
    if (saved_stderr >= 0) {
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
    }
    // Leaves the log silenced, whatever the variable held before the constructor ran.
    setenv("ANDROID_LOG_TAGS", "*:S", 1);
    platform::resetLogFilter();
}

}  // namespace bench

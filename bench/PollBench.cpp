// The event path against a bare reader: the same raw-PPG sample records,
// written ahead into a pipe, are drained (a) through the poll device's
// pollEvents with the heart-rate driver in its raw-PPG mode and (b) by a loop
// of poll and read that only counts them. System calls and allocations of
// the draining thread are counted through wrapped calls.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "drivers/hrm/HrmSensor_common.h"
#include "hal/sensors_poll_context.h"

namespace {

thread_local bool counting = false;
thread_local long system_calls = 0;
thread_local long allocations = 0;

void countAllocation() {
    if (counting) ++allocations;
}

}  // namespace

extern "C" {
int __real_poll(pollfd* fds, nfds_t n, int timeout);
ssize_t __real_read(int fd, void* buffer, size_t size);
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* old, size_t size);
void __real_free(void* block);

int __wrap_poll(pollfd* fds, nfds_t n, int timeout) {
    if (counting) ++system_calls;
    return __real_poll(fds, n, timeout);
}
ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    if (counting) ++system_calls;
    return __real_read(fd, buffer, size);
}
void* __wrap_malloc(size_t size) {
    countAllocation();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t n, size_t size) {
    countAllocation();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* old, size_t size) {
    countAllocation();
    return __real_realloc(old, size);
}
void __wrap_free(void* block) {
    __real_free(block);
}
}

void* operator new(size_t size) {
    countAllocation();
    if (void* block = __real_malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    __real_free(block);
}
void operator delete(void* block, size_t) noexcept {
    __real_free(block);
}

namespace {

// One raw-PPG sample as the kernel reports it: five values and the frame end.
constexpr int kRecordsPerSample = 6;
// Samples written ahead per iteration; the pipe is sized to hold them.
constexpr int kSamplesPerBatch = 4096;
// What the service hands the poll callback.
constexpr int kServiceBuffer = 64;
// The heart-rate driver's ring holds seven records; the bare loop reads as
// much per call.
constexpr size_t kReadRecords = 7;

class SamplePipe {
public:
    SamplePipe() {
        if (pipe2(fds, O_CLOEXEC) != 0) abort();
        const int bytes = kSamplesPerBatch * kRecordsPerSample * static_cast<int>(sizeof(input_event));
        if (fcntl(fds[1], F_SETPIPE_SZ, bytes) < bytes) abort();
        for (int i = 0; i < kSamplesPerBatch; ++i) {
            for (uint16_t code = 0; code < 5; ++code) {
                input_event record{};
                record.type = EV_REL;
                record.code = code;
                record.value = 1000 + i + code;
                batch.push_back(record);
            }
            input_event end{};
            end.type = EV_SYN;
            batch.push_back(end);
        }
    }
    ~SamplePipe() {
        if (fds[0] >= 0) close(fds[0]);
        close(fds[1]);
    }

    void fill() const {
        const size_t bytes = batch.size() * sizeof(input_event);
        if (write(fds[1], batch.data(), bytes) != static_cast<ssize_t>(bytes)) abort();
    }
    int readEnd() const { return fds[0]; }
    // The reader that closes the read end takes it over.
    int releaseReadEnd() {
        int fd = fds[0];
        fds[0] = -1;
        return fd;
    }

private:
    int fds[2];
    std::vector<input_event> batch;
};

// The heart-rate driver reading the pipe, switched to raw PPG as an accepted
// enable request leaves it.
class PipedHrmSensor : public HrmSensor_common {
public:
    explicit PipedHrmSensor(int fd) {
        input_fd = fd;
        active_mode = MODE_HRM;
        enabled_mode_mask = 1u << MODE_HRM;
    }
};

// Stands in the grip and meta slots: no device, nothing to report.
class IdleDriver : public SensorBase {
public:
    IdleDriver() : SensorBase(nullptr, nullptr) {}
    int readEvents(sensors_event_t*, int) override { return 0; }
    int enable(int, int) override { return 0; }
};

// Events per second of each reader's last run, for the ratio at the end.
double module_rate = 0;
double bare_rate = 0;

using Clock = std::chrono::steady_clock;

// Each iteration writes a batch ahead, untimed, and times drainSample until
// it has seen the whole batch; drainSamples returns how many it took.
template <typename Drain>
void drainBatches(benchmark::State& state, const SamplePipe& samples, double& rate,
                  Drain drainSamples) {
    long events = 0;
    Clock::duration drained{};
    system_calls = allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        samples.fill();
        state.ResumeTiming();
        const Clock::time_point begin = Clock::now();
        counting = true;
        for (int got = 0; got < kSamplesPerBatch;) got += drainSamples();
        counting = false;
        drained += Clock::now() - begin;
        events += kSamplesPerBatch;
    }
    rate = static_cast<double>(events) / std::chrono::duration<double>(drained).count();
    state.SetItemsProcessed(events);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["syscalls/event"] = static_cast<double>(system_calls) / static_cast<double>(events);
    state.counters["allocs/event"] = static_cast<double>(allocations) / static_cast<double>(events);
}

void BM_ModulePollEvents(benchmark::State& state) {
    SamplePipe samples;
    sensors_poll_context_t context(new PipedHrmSensor(samples.releaseReadEnd()), new IdleDriver(),
                                   new IdleDriver());
    sensors_event_t buffer[kServiceBuffer];
    drainBatches(state, samples, module_rate, [&] {
        int n = context.pollEvents(buffer, kServiceBuffer);
        if (n <= 0) abort();
        return n;
    });
}

void BM_BarePollRead(benchmark::State& state) {
    SamplePipe samples;
    pollfd slot{samples.readEnd(), POLLIN, 0};
    input_event records[kReadRecords];
    drainBatches(state, samples, bare_rate, [&] {
        if (poll(&slot, 1, -1) != 1) abort();
        ssize_t n = read(slot.fd, records, sizeof(records));
        if (n <= 0) abort();
        int ends = 0;
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(input_event); ++i)
            ends += records[i].type == EV_SYN;
        return ends;
    });
}

BENCHMARK(BM_ModulePollEvents)->UseRealTime();
BENCHMARK(BM_BarePollRead)->UseRealTime();

}  // namespace

// Zero allocations only mean something if an allocation would be seen.
void checkCounters() {
    counting = true;
    delete new int(0);
    counting = false;
    if (allocations != 1) {
        fprintf(stderr, "allocation counter sees nothing\n");
        abort();
    }
    allocations = 0;
}

int main(int argc, char** argv) {
    checkCounters();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (module_rate > 0 && bare_rate > 0)
        printf("bare loop / module: %.2fx (%.0f vs %.0f events/s)\n", bare_rate / module_rate,
               bare_rate, module_rate);
    return 0;
}

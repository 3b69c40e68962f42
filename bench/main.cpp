// poll_bench: the event path (the poll device's pollEvents over the three
// drivers, all four poll slots live) against three references, on Google
// Benchmark: drains of samples written ahead, for two sample layouts, 1, 3
// and 4 active sensors, caller buffers of 1 to 256 events, logging silenced
// and on; then streaming raw PPG and grip at 100 Hz and 1 kHz. The module
// and the design-shaped loop are measured in pairs, the first of a pair in
// turn. Every figure printed is the median aggregate of the repetitions,
// which are interleaved at random across the benchmarks, so no reader always
// runs after the same neighbour.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Cases.h"
#include "bench/Counters.h"
#include "bench/MedianTables.h"

using namespace bench;

namespace {

// A pair's ratio is the median of at least this many pairs.
constexpr int kMinRepetitions = 15;
// A pair's rounds: an even number, so that each reader goes first as often.
constexpr int kPairRounds = 4;
// Before the caller's arguments, which override them. A drain iteration is
// one batch of 2048 samples.
const char* const kDefaultFlags[] = {
    "--benchmark_repetitions=15",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_min_time=0.05",
};

void perEvent(benchmark::State& state, ReaderKind kind, const Counts& counts, long events) {
    const long values[] = {counts.polls, counts.reads, counts.writes, counts.allocations};
    for (size_t i = 0; i < std::size(values); ++i)
        state.counters[readerCounter(kind, kPerEventCounters[i])] =
            static_cast<double>(values[i]) / static_cast<double>(events);
}

// A reader measured on its own: Google Benchmark times the drains.
void soloBenchmark(benchmark::State& state, ReaderKind kind, DrainCase c) {
    const LogTarget log(c.logging);
    Drain drain({kind}, c);
    Counts counts;
    long events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        drain.send();
        state.ResumeTiming();
        counts += drain.drainBatch(0);
        events += drain.batchEvents();
    }
    state.counters[readerCounter(kind, kRate)] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    perEvent(state, kind, counts, events);
}

// A repetition is one pair: after a batch each to warm up, the two readers
// drain batches of the same pipes in turns, one each per iteration (round),
// the first of a round in turn, timed on the clock of Google Benchmark's
// default timer. Both meet the same machine state, so the median of the
// per-pair ratios holds still where a ratio of two medians moves with the
// load.
void pairBenchmark(benchmark::State& state, DrainCase c, bool design_first) {
    const LogTarget log(c.logging);
    const std::vector<ReaderKind> kinds(std::begin(kPairedReaders), std::end(kPairedReaders));
    Drain drain(kinds, c);
    for (size_t r = 0; r < kinds.size(); ++r) {
        drain.send();
        drain.drainBatch(r);
    }
    Counts counts[std::size(kPairedReaders)];
    int64_t cpu_ns[std::size(kPairedReaders)] = {};
    int round = 0;
    for (auto _ : state) {
        const bool reversed = design_first != (round++ % 2 == 1);
        for (size_t turn = 0; turn < kinds.size(); ++turn) {
            const size_t r = reversed ? kinds.size() - 1 - turn : turn;
            state.PauseTiming();
            drain.send();
            state.ResumeTiming();
            const int64_t begin = threadCpuNs();
            counts[r] += drain.drainBatch(r);
            cpu_ns[r] += threadCpuNs() - begin;
        }
    }
    const long events = drain.batchEvents() * static_cast<long>(state.iterations());
    for (size_t r = 0; r < kinds.size(); ++r) {
        state.counters[readerCounter(kinds[r], kRate)] =
            static_cast<double>(events) * 1e9 / static_cast<double>(cpu_ns[r]);
        perEvent(state, kinds[r], counts[r], events);
    }
    state.counters[kPairRateRatio] =
        static_cast<double>(cpu_ns[1]) / static_cast<double>(cpu_ns[0]);
}

// Both readers run at once, each on a thread of its own; the design-shaped
// loop's thread may be the first one started.
void streamBenchmark(benchmark::State& state, int rate_hz, bool design_first) {
    const LogTarget silenced(false);
    std::vector<ReaderKind> kinds(std::begin(kPairedReaders), std::end(kPairedReaders));
    if (design_first) std::reverse(kinds.begin(), kinds.end());
    std::vector<StreamRun> runs;
    for (auto _ : state) runs = stream(kinds, rate_hz, kStreamSeconds);
    double cpu[std::size(kPairedReaders)] = {};
    for (size_t k = 0; k < kinds.size(); ++k) {
        const StreamRun& run = runs[k];
        const double figures[] = {run.cpu_ms_per_second, run.polls_per_sample, run.reads_per_sample,
                                  run.latency_p50_us,    run.latency_p99_us,   run.latency_max_us};
        static_assert(std::size(figures) == std::size(kStreamFigures), "one value per figure");
        for (size_t i = 0; i < std::size(figures); ++i)
            state.counters[readerCounter(kinds[k], kStreamFigures[i])] = figures[i];
        cpu[kinds[k] == kPairedReaders[0] ? 0 : 1] = run.cpu_ms_per_second;
    }
    // Both readers ran at the same instants on the same machine state, so
    // the median of these paired ratios is steadier than a ratio of medians.
    state.counters[kStreamCpuRatio] = cpu[0] / cpu[1];
}

// One benchmark of a pair; the design-shaped loop goes first in every
// second repetition.
template <typename Run>
benchmark::internal::Benchmark* registerPair(const std::string& name, Run run) {
    const auto repetitions = std::make_shared<int>(0);
    return benchmark::RegisterBenchmark(name.c_str(), [run, repetitions](benchmark::State& state) {
        run(state, (*repetitions)++ % 2 == 1);
    });
}

void registerBenchmarks() {
    for (const Layout layout : kLayouts) {
        for (const bool logging : kLoggings) {
            for (const int active : kActives) {
                for (const int buffer : kBuffers) {
                    const DrainCase c{layout, active, buffer, logging};
                    registerPair(pairName(c), [c](benchmark::State& state, bool design_first) {
                        pairBenchmark(state, c, design_first);
                    })->Iterations(kPairRounds);
                    for (const ReaderKind kind : kSoloReaders)
                        benchmark::RegisterBenchmark(drainName(c, kind).c_str(), soloBenchmark,
                                                     kind, c);
                }
            }
        }
    }
    for (const int rate_hz : kStreamRates)
        registerPair(streamName(rate_hz),
                     [rate_hz](benchmark::State& state, bool design_first) {
                         streamBenchmark(state, rate_hz, design_first);
                     })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
}

long systemCalls(const Counts& counts) {
    return counts.polls + counts.reads + counts.writes;
}

// No timing: two batches of every drain case, failing if any reader
// allocates or the module makes more system calls than the design-shaped
// loop.
int check() {
    int failures = 0;
    int cases = 0;
    for (const Layout layout : kLayouts) {
        for (const bool logging : kLoggings) {
            const LogTarget log(logging);
            for (const int active : kActives) {
                for (const int buffer : kBuffers) {
                    const DrainCase c{layout, active, buffer, logging};
                    Counts counts[2];
                    long events[2] = {};
                    Drain drain({ReaderKind::kModule, ReaderKind::kDesignShaped}, c);
                    for (int batch = 0; batch < 2; ++batch) {
                        for (size_t k = 0; k < 2; ++k) {
                            drain.send();
                            counts[k] += drain.drainBatch(k);
                            events[k] += drain.batchEvents();
                        }
                    }
                    ++cases;
                    const double excess = static_cast<double>(systemCalls(counts[0])) / events[0] -
                                          static_cast<double>(systemCalls(counts[1])) / events[1];
                    const bool allocated = counts[0].allocations != 0 || counts[1].allocations != 0;
                    if (!allocated && excess <= 0) continue;
                    ++failures;
                    printf(
                        "%s samples, %d active, buffer %d, logging %s: allocations %ld|%ld, "
                        "polls %ld|%ld, reads %ld|%ld, writes %ld|%ld (module|design-shaped, "
                        "%ld|%ld events)\n",
                        layoutName(layout), active, buffer, logging ? "on" : "off",
                        counts[0].allocations, counts[1].allocations, counts[0].polls,
                        counts[1].polls, counts[0].reads, counts[1].reads, counts[0].writes,
                        counts[1].writes, events[0], events[1]);
                }
            }
        }
    }
    printf("poll_bench --check: %d of %d cases failed\n", failures, cases);
    return failures == 0 ? 0 : 1;
}

// Of the arguments, as Google Benchmark reads them (the last one wins).
int repetitionsOf(const std::vector<char*>& args) {
    const char prefix[] = "--benchmark_repetitions=";
    int repetitions = 1;
    for (const char* arg : args)
        if (strncmp(arg, prefix, sizeof(prefix) - 1) == 0)
            repetitions = atoi(arg + sizeof(prefix) - 1);
    return repetitions;
}

void usage() {
    benchmark::PrintDefaultHelp();
    printf(
        "poll_bench: defaults %s %s %s; at least %d repetitions.\n"
        "poll_bench --check: counts only, no timing (run by ctest)\n",
        kDefaultFlags[0], kDefaultFlags[1], kDefaultFlags[2], kMinRepetitions);
}

}  // namespace

int main(int argc, char** argv) {
    checkInterposers();
    if (argc == 2 && strcmp(argv[1], "--check") == 0) return check();

    std::vector<char*> args{argv[0]};
    for (const char* flag : kDefaultFlags) args.push_back(const_cast<char*>(flag));
    args.insert(args.end(), argv + 1, argv + argc);
    if (repetitionsOf(args) < kMinRepetitions) {
        fprintf(stderr, "poll_bench: figures are medians of at least %d repetitions (pairs)\n",
                kMinRepetitions);
        return 2;
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data(), usage);
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    setvbuf(stdout, nullptr, _IOLBF, 0);
    registerBenchmarks();
    MedianTables tables;
    benchmark::RunSpecifiedBenchmarks(&tables);
    benchmark::Shutdown();
    return tables.ok() ? 0 : 1;
}

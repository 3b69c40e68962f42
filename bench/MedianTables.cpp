/*
 * Gathers median aggregates while the benchmarks run and prints them as Markdown at the end.
 * ReportRuns stores counters by benchmark name, and Finalize has the print methods look them up
 * again with the names from bench/Cases.h. What has no median is left out, so a run of selected
 * benchmarks still prints the rows it can fill. Tables go to standard output, context and errors
 * to the error stream.
 */
#include "bench/MedianTables.h"

#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <ostream>

#include "bench/Cases.h"

namespace bench {

namespace {

// The printing below depends on the order of kReaderKinds: index 0 is printed as module, 1 as
// design-shaped, 2 as best and 3 as count-only. Another order would put figures under the wrong
// headings.
constexpr int kReaders = sizeof(kReaderKinds) / sizeof(kReaderKinds[0]);

// An absent counter reads as 0, so a name that doesn't match what the benchmark set shows up as
// zeros in the table, not as an error.
double counter(const benchmark::UserCounters& counters, const std::string& name) {
    const auto it = counters.find(name);
    return it == counters.end() ? 0 : it->second.value;
}

bool paired(ReaderKind kind) {
    return std::find(std::begin(kPairedReaders), std::end(kPairedReaders), kind) !=
           std::end(kPairedReaders);
}

}  // namespace

// Returning true lets the benchmarks go ahead; with false the library would not run them.
bool MedianTables::ReportContext(const Context& context) {
    PrintBasicContext(&GetErrorStream(), context);
    return true;
}

void MedianTables::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Checked first, so a failed run's counters aren't stored. failed is not cleared again,
        // and one error makes ok() false for the whole program.
        if (run.error_occurred) {
            GetErrorStream() << "poll_bench: " << run.benchmark_name() << ": " << run.error_message
                             << "\n";
            failed = true;
        } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            // function_name is the name as registered. benchmark_name() would add parts such as
            // the repetitions and the aggregate's name, and the lookups by the names in
            // bench/Cases.h would miss.
            medians[run.run_name.function_name] = run.counters;
            // The last median's number stands for the whole run in the heading.
            repetitions = static_cast<int>(run.repetitions);
        }
    }
}

// Null if no median came in under that name. The pointer leads into the map and holds as long as
// the entry stays there.
const benchmark::UserCounters* MedianTables::median(const std::string& name) const {
    const auto it = medians.find(name);
    return it == medians.end() ? nullptr : &it->second;
}

// Both paired readers give the same benchmark's counters, and the reader's name in front of the
// counter tells them apart.
const benchmark::UserCounters* MedianTables::drainMedian(const DrainCase& c,
                                                         ReaderKind kind) const {
    return median(paired(kind) ? pairName(c) : drainName(c, kind));
}

void MedianTables::Finalize() {
    // Medians exist just for repeated benchmarks, so a run without repetitions prints nothing
    // here, not even the heading.
    if (medians.empty()) return;
    printf("poll_bench: medians of %d repetitions (Google Benchmark's median aggregates)\n",
           repetitions);
    printDrains();
    printStreams();
    printRatios();
}

// A row needs the medians of all four readers; a table, one row. The m/d
// column is the median of the pairs' ratios, the others ratios of medians.
void MedianTables::printDrains() const {
    for (const Layout layout : kLayouts) {
        for (const bool logging : kLoggings) {
            // The heading waits for the first complete row, so a table without rows leaves no
            // trace. There are up to four tables, one per layout and logging state, of up to 12
            // rows (3 active counts by 4 buffers).
            bool header = false;
            for (const int active : kActives) {
                for (const int buffer : kBuffers) {
                    const DrainCase c{layout, active, buffer, logging};
                    const benchmark::UserCounters* f[kReaders];
                    bool complete = true;
                    for (int r = 0; r < kReaders; ++r) {
                        f[r] = drainMedian(c, kReaderKinds[r]);
                        complete = complete && f[r] != nullptr;
                    }
                    if (!complete) continue;
                    if (!header) {
                        printf(
                            "\nDrain, %s samples, logging %s. Events/s in thousands; per event: "
                            "module / design-shaped / best / count-only.\n\n",
                            layoutName(layout), logging ? "on (every line to a file)" : "silenced");
                        printf(
                            "| active | buffer | module | design-shaped | best | count-only | m/d "
                            "| m/b | m/c | polls | reads | writes | allocations |\n");
                        printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|---|\n");
                        header = true;
                    }
                    double rates[kReaders];
                    for (int r = 0; r < kReaders; ++r)
                        rates[r] = counter(*f[r], readerCounter(kReaderKinds[r], kRate));
                    printf("| %d | %d |", active, buffer);
                    for (int r = 0; r < kReaders; ++r) printf(" %.0f |", rates[r] / 1e3);
                    // Not the quotient of the two rates printed before it. Pairs of 10/20, 30/10
                    // and 20/30 have the ratios 0.5, 3 and 0.67, whose median is 0.67, while both
                    // medians are 20 and their quotient is 1.
                    printf(" %.2f |", counter(*f[0], kPairRateRatio));
                    // Starts at 2, because index 0 is the module itself and index 1 has its ratio
                    // in the m/d column.
                    for (int r = 2; r < kReaders; ++r) printf(" %.2f |", rates[0] / rates[r]);
                    for (const char* figure : kPerEventCounters) {
                        for (int r = 0; r < kReaders; ++r)
                            printf("%s%.2f", r == 0 ? " " : " / ",
                                   counter(*f[r], readerCounter(kReaderKinds[r], figure)));
                        printf(" |");
                    }
                    printf("\n");
                }
            }
        }
    }
}

void MedianTables::printStreams() const {
    bool header = false;
    for (const int rate_hz : kStreamRates) {
        // Both readers run in this one benchmark, so a single lookup serves both rows of a rate.
        const benchmark::UserCounters* f = median(streamName(rate_hz));
        if (f == nullptr) continue;
        if (!header) {
            printf(
                "\nStreaming raw PPG and grip (14-record samples), buffer 256, logging silenced, "
                "%.1f s per run, both readers at once, the first thread started in turn. CPU of "
                "the polling thread per second of streaming (its ratio: the median of the "
                "repetitions' ratios); latency from the kernel's write to the event's return.\n\n",
                kStreamSeconds);
            printf(
                "| Hz | reader | CPU ms/s | CPU / design-shaped | polls/sample | reads/sample "
                "| p50 us | p99 us | max us |\n");
            printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
            header = true;
        }
        for (const ReaderKind kind : kPairedReaders) {
            // Filled in the order of kStreamFigures, which the printf below takes by index; a
            // figure moved or added there needs its column changed here.
            double figures[std::size(kStreamFigures)];
            for (size_t i = 0; i < std::size(kStreamFigures); ++i)
                figures[i] = counter(*f, readerCounter(kind, kStreamFigures[i]));
            printf("| %d | %s | %.3f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f |\n", rate_hz,
                   readerName(kind), figures[0],
                   kind == ReaderKind::kModule ? counter(*f, kStreamCpuRatio) : 1.0, figures[1],
                   figures[2], figures[3], figures[4], figures[5]);
        }
    }
}

void MedianTables::printRatios() const {
    double rates[kReaders];
    // May be null, but it is used just after the loop, which looks up the module's median too and
    // returns if that is missing.
    const benchmark::UserCounters* pair = drainMedian(kHeadline, ReaderKind::kModule);
    for (int r = 0; r < kReaders; ++r) {
        const benchmark::UserCounters* f = drainMedian(kHeadline, kReaderKinds[r]);
        // One missing reader drops the whole line, so it is never printed with part of its ratios.
        if (f == nullptr) return;
        rates[r] = counter(*f, readerCounter(kReaderKinds[r], kRate));
    }
    printf(
        "\nratios (medians): module/design-shaped %.3f, module/best %.2f, module/count-only "
        "%.2f\n",
        counter(*pair, kPairRateRatio), rates[0] / rates[2], rates[0] / rates[3]);
}

}  // namespace bench

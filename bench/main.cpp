// poll_bench: the event path (the poll device's pollEvents over the three
// drivers, all four poll slots live) against three references, in one run:
// drains of samples written ahead, for two sample layouts, 1, 3 and 4 active
// sensors, caller buffers of 1 to 256 events, logging silenced and on; then
// streaming raw PPG and grip at 100 Hz and 1 kHz. Every figure is the median
// of the repetitions; each repetition runs the readers one after another, so
// they share the machine's moods.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>

#include "bench/Counters.h"
#include "bench/Measure.h"

using namespace bench;

namespace {

struct Options {
    int repetitions = 7;
    int batches = 4;
    double stream_seconds = 4.0;
    bool drains = true;
    bool streams = true;
    bool check = false;
};

const char kUsage[] =
    "usage: poll_bench [--repetitions N] [--batches N] [--stream-seconds S] [--only drain|stream]\n"
    "                  [--check]\n"
    "  --repetitions N     runs of every case, at least 5 (default 7); figures are medians\n"
    "  --batches N         batches of 2048 samples per drain (default 4)\n"
    "  --stream-seconds S  length of each streaming run (default 4)\n"
    "  --only drain|stream one half of the run; the closing ratios line needs the drains\n"
    "  --check             no timing: one drain of every case, failing if any reader\n"
    "                      allocates or the module makes more system calls than the\n"
    "                      design-shaped loop\n";

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (strcmp(argv[i], "--repetitions") == 0 && has_value) {
            options.repetitions = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--batches") == 0 && has_value) {
            options.batches = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--stream-seconds") == 0 && has_value) {
            options.stream_seconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--only") == 0 && has_value &&
                   (strcmp(argv[i + 1], "drain") == 0 || strcmp(argv[i + 1], "stream") == 0)) {
            options.drains = strcmp(argv[++i], "drain") == 0;
            options.streams = !options.drains;
        } else if (strcmp(argv[i], "--check") == 0) {
            options.check = true;
        } else {
            fputs(kUsage, stderr);
            exit(strcmp(argv[i], "--help") == 0 ? 0 : 2);
        }
    }
    if (options.repetitions < 5 || options.batches < 1 || options.stream_seconds <= 0) {
        fputs(kUsage, stderr);
        exit(2);
    }
    return options;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

constexpr int kReaders = sizeof(kReaderKinds) / sizeof(kReaderKinds[0]);

struct DrainFigures {
    double rate[kReaders];
    // Per event, over all repetitions.
    double polls[kReaders], reads[kReaders], writes[kReaders], allocations[kReaders];
};

DrainFigures measureDrain(const DrainCase& c, const Options& options) {
    std::vector<double> rates[kReaders];
    Counts counts[kReaders];
    long events[kReaders] = {};
    const LogTarget log(c.logging);
    for (int rep = 0; rep < options.repetitions; ++rep) {
        // Each repetition starts with another reader, so none always runs
        // first (or after the same neighbour).
        for (int k = 0; k < kReaders; ++k) {
            const int r = (rep + k) % kReaders;
            const DrainRun run = drain(kReaderKinds[r], c, options.batches);
            rates[r].push_back(run.events_per_second);
            counts[r] += run.counts;
            events[r] += run.events;
        }
    }
    DrainFigures figures;
    for (int r = 0; r < kReaders; ++r) {
        const double n = static_cast<double>(events[r]);
        figures.rate[r] = median(rates[r]);
        figures.polls[r] = static_cast<double>(counts[r].polls) / n;
        figures.reads[r] = static_cast<double>(counts[r].reads) / n;
        figures.writes[r] = static_cast<double>(counts[r].writes) / n;
        figures.allocations[r] = static_cast<double>(counts[r].allocations) / n;
    }
    return figures;
}

// The tables are Markdown, so the README quotes the output as it is.
void printDrainHeader(Layout layout, bool logging) {
    printf(
        "\nDrain, %s samples, logging %s. Events/s in thousands; per event: module / "
        "design-shaped / best / count-only.\n\n",
        layoutName(layout), logging ? "on (every line to a file)" : "silenced");
    printf(
        "| active | buffer | module | design-shaped | best | count-only | m/d | m/b | m/c "
        "| polls | reads | writes | allocations |\n");
    printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|---|\n");
}

void printDrainRow(const DrainCase& c, const DrainFigures& f) {
    printf("| %d | %d | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f |", c.active, c.buffer,
           f.rate[0] / 1e3, f.rate[1] / 1e3, f.rate[2] / 1e3, f.rate[3] / 1e3,
           f.rate[0] / f.rate[1], f.rate[0] / f.rate[2], f.rate[0] / f.rate[3]);
    const double* columns[] = {f.polls, f.reads, f.writes, f.allocations};
    for (const double* column : columns)
        printf(" %.2f / %.2f / %.2f / %.2f |", column[0], column[1], column[2], column[3]);
    printf("\n");
}

struct StreamFigures {
    StreamRun module;
    StreamRun design;
    // The median of the repetitions' own ratios: the two readers of a
    // repetition ran at the same instants, on the same machine state.
    double cpu_ratio;
};

StreamRun medianOf(const std::vector<StreamRun>& runs) {
    std::vector<double> cpu, p50, p99, max, polls, reads;
    for (const StreamRun& run : runs) {
        cpu.push_back(run.cpu_ms_per_second);
        p50.push_back(run.latency_p50_us);
        p99.push_back(run.latency_p99_us);
        max.push_back(run.latency_max_us);
        polls.push_back(run.polls_per_sample);
        reads.push_back(run.reads_per_sample);
    }
    return StreamRun{median(cpu), median(p50),   median(p99),
                     median(max), median(polls), median(reads)};
}

StreamFigures measureStream(int rate_hz, const Options& options) {
    const LogTarget silenced(false);
    std::vector<StreamRun> module, design;
    std::vector<double> cpu_ratios;
    for (int rep = 0; rep < options.repetitions; ++rep) {
        const std::vector<StreamRun> runs = stream({ReaderKind::kModule, ReaderKind::kDesignShaped},
                                                   rate_hz, options.stream_seconds);
        module.push_back(runs[0]);
        design.push_back(runs[1]);
        cpu_ratios.push_back(runs[0].cpu_ms_per_second / runs[1].cpu_ms_per_second);
    }
    return StreamFigures{medianOf(module), medianOf(design), median(cpu_ratios)};
}

void printStreamRow(int rate_hz, const char* reader, const StreamRun& run, double cpu_ratio) {
    printf("| %d | %s | %.3f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f |\n", rate_hz, reader,
           run.cpu_ms_per_second, cpu_ratio, run.polls_per_sample, run.reads_per_sample,
           run.latency_p50_us, run.latency_p99_us, run.latency_max_us);
}

constexpr Layout kLayouts[] = {Layout::kFull, Layout::kShort};
constexpr int kActives[] = {1, 3, 4};
constexpr int kBuffers[] = {1, 16, 64, 256};

long systemCalls(const Counts& counts) {
    return counts.polls + counts.reads + counts.writes;
}

int check() {
    int failures = 0;
    for (const Layout layout : kLayouts) {
        for (const bool logging : {false, true}) {
            const LogTarget log(logging);
            for (const int active : kActives) {
                for (const int buffer : kBuffers) {
                    const DrainCase c{layout, active, buffer, logging};
                    const DrainRun module = drain(ReaderKind::kModule, c, 2);
                    const DrainRun design = drain(ReaderKind::kDesignShaped, c, 2);
                    const double excess =
                        static_cast<double>(systemCalls(module.counts)) / module.events -
                        static_cast<double>(systemCalls(design.counts)) / design.events;
                    const bool allocated =
                        module.counts.allocations != 0 || design.counts.allocations != 0;
                    if (!allocated && excess <= 0) continue;
                    ++failures;
                    printf(
                        "%s samples, %d active, buffer %d, logging %s: allocations %ld|%ld, "
                        "polls %ld|%ld, reads %ld|%ld, writes %ld|%ld (module|design-shaped, "
                        "%ld|%ld events)\n",
                        layoutName(layout), active, buffer, logging ? "on" : "off",
                        module.counts.allocations, design.counts.allocations, module.counts.polls,
                        design.counts.polls, module.counts.reads, design.counts.reads,
                        module.counts.writes, design.counts.writes, module.events, design.events);
                }
            }
        }
    }
    printf("poll_bench --check: %d of %zu cases failed\n", failures,
           sizeof(kLayouts) / sizeof(kLayouts[0]) * 2 * sizeof(kActives) / sizeof(kActives[0]) *
               sizeof(kBuffers) / sizeof(kBuffers[0]));
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    checkInterposers();
    if (options.check) return check();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf(
        "poll_bench: medians of %d repetitions; drains of %d batches of up to 2048 samples; "
        "closing line: 14-record drain, raw PPG alone, buffer 64, logging silenced\n",
        options.repetitions, options.batches);

    // The figures of the closing line: the simulated kernel's samples, raw
    // PPG alone, a 64-event buffer, logging silenced.
    const DrainCase headline{Layout::kFull, 1, 64, false};
    DrainFigures headline_figures{};
    for (const Layout layout : kLayouts) {
        if (!options.drains) break;
        for (const bool logging : {false, true}) {
            printDrainHeader(layout, logging);
            for (const int active : kActives) {
                for (const int buffer : kBuffers) {
                    const DrainCase c{layout, active, buffer, logging};
                    const DrainFigures figures = measureDrain(c, options);
                    printDrainRow(c, figures);
                    if (layout == headline.layout && active == headline.active &&
                        buffer == headline.buffer && logging == headline.logging)
                        headline_figures = figures;
                }
            }
        }
    }

    if (options.streams) {
        printf(
            "\nStreaming raw PPG and grip (14-record samples), buffer 256, logging silenced, "
            "%.1f s per run, both readers at once. CPU of the polling thread per second of "
            "streaming (its ratio: the median of the repetitions' ratios); latency from the "
            "kernel's write to the event's return.\n\n",
            options.stream_seconds);
        printf(
            "| Hz | reader | CPU ms/s | CPU / design-shaped | polls/sample | reads/sample "
            "| p50 us | p99 us | max us |\n");
        printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
    }
    for (const int rate_hz : {100, 1000}) {
        if (!options.streams) break;
        const StreamFigures figures = measureStream(rate_hz, options);
        printStreamRow(rate_hz, "module", figures.module, figures.cpu_ratio);
        printStreamRow(rate_hz, "design-shaped", figures.design, 1.0);
    }

    if (!options.drains) return 0;
    const double* rate = headline_figures.rate;
    printf(
        "\nratios (medians): module/design-shaped %.2f, module/best %.2f, module/count-only %.2f\n",
        rate[0] / rate[1], rate[0] / rate[2], rate[0] / rate[3]);
    return 0;
}

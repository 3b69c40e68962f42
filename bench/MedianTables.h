// poll_bench's display reporter: Google Benchmark's median aggregates as
// Markdown tables (so the README quotes the output as it is), then the
// closing ratios line. The run's context goes to standard error, as with
// Google Benchmark's console reporter.
#pragma once

#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/Measure.h"

namespace bench {

class MedianTables : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // False if a run failed.
    bool ok() const { return !failed; }

private:
    // Of a benchmark's median aggregate: its counters, by benchmark name.
    std::map<std::string, benchmark::UserCounters> medians;
    int repetitions = 0;
    bool failed = false;

    const benchmark::UserCounters* median(const std::string& name) const;
    // Of the benchmark that measures kind in case c.
    const benchmark::UserCounters* drainMedian(const DrainCase& c, ReaderKind kind) const;
    void printDrains() const;
    void printStreams() const;
    void printRatios() const;
};

}  // namespace bench

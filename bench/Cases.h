// The cases poll_bench measures and the names Google Benchmark knows them by.
#pragma once

#include <string>

#include "bench/Measure.h"

namespace bench {

constexpr Layout kLayouts[] = {Layout::kFull, Layout::kShort};
constexpr bool kLoggings[] = {false, true};
constexpr int kActives[] = {1, 3, 4};
constexpr int kBuffers[] = {1, 16, 64, 256};
constexpr int kStreamRates[] = {100, 1000};
constexpr double kStreamSeconds = 4.0;
// Measured in pairs: in a drain they take turns on the same pipes, in a
// streaming run they run at once.
constexpr ReaderKind kPairedReaders[] = {ReaderKind::kModule, ReaderKind::kDesignShaped};
// Each measured on its own.
constexpr ReaderKind kSoloReaders[] = {ReaderKind::kBest, ReaderKind::kCountOnly};

// The closing line's case: the simulated kernel's samples, raw PPG alone, a
// 64-event buffer, logging silenced.
constexpr DrainCase kHeadline{Layout::kFull, 1, 64, false};

// The counters a drain reports, per event, in the tables' order (in a pair,
// each reader's, see readerCounter).
constexpr const char* kPerEventCounters[] = {"polls", "reads", "writes", "allocations"};
// Each reader's events per second of CPU time, and a pair's ratio of them.
constexpr char kRate[] = "events/s";
constexpr char kPairRateRatio[] = "events/s module/design-shaped";
// A streaming run's counters of each reader, in the table's order, and the
// ratio of the two polling threads' CPU times.
constexpr const char* kStreamFigures[] = {"cpu_ms/s", "polls/sample", "reads/sample",
                                          "p50_us",   "p99_us",       "max_us"};
constexpr char kStreamCpuRatio[] = "cpu module/design-shaped";

// "drain/14-record/silenced/active:1/buffer:64/best".
std::string drainName(const DrainCase& c, ReaderKind kind);
// "drain/14-record/silenced/active:1/buffer:64/module+design-shaped".
std::string pairName(const DrainCase& c);
// "stream/100Hz".
std::string streamName(int rate_hz);
// A counter of one reader of a pair or a streaming run: "module cpu_ms/s".
std::string readerCounter(ReaderKind kind, const char* figure);

}  // namespace bench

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
// Both run at once in every streaming run.
constexpr ReaderKind kStreamReaders[] = {ReaderKind::kModule, ReaderKind::kDesignShaped};

// The closing line's case: the simulated kernel's samples, raw PPG alone, a
// 64-event buffer, logging silenced.
constexpr DrainCase kHeadline{Layout::kFull, 1, 64, false};

// "drain/14-record/silenced/active:1/buffer:64/module".
std::string drainName(const DrainCase& c, ReaderKind kind);
// "stream/100Hz".
std::string streamName(int rate_hz);
// A streaming run's counter of one reader: "module cpu_ms/s".
std::string streamCounter(ReaderKind kind, const char* figure);

}  // namespace bench

/*
 * Builds the strings that name the benchmarks and their counters. MedianTables finds its medians
 * by these same strings, so a change of format has to reach both sides through these functions.
 */
#include "bench/Cases.h"

namespace bench {

namespace {

// Ends in a slash, so drainName and pairName append just the readers.
std::string drainCaseName(const DrainCase& c) {
    return std::string("drain/") + (c.layout == Layout::kFull ? "14-record" : "6-record") +
           (c.logging ? "/logging" : "/silenced") + "/active:" + std::to_string(c.active) +
           "/buffer:" + std::to_string(c.buffer) + "/";
}

}  // namespace

std::string drainName(const DrainCase& c, ReaderKind kind) {
    return drainCaseName(c) + readerName(kind);
}

std::string pairName(const DrainCase& c) {
    return drainCaseName(c) + readerName(kPairedReaders[0]) + "+" + readerName(kPairedReaders[1]);
}

std::string streamName(int rate_hz) {
    return "stream/" + std::to_string(rate_hz) + "Hz";
}

std::string readerCounter(ReaderKind kind, const char* figure) {
    return std::string(readerName(kind)) + " " + figure;
}

}  // namespace bench

#include "bench/Cases.h"

namespace bench {

std::string drainName(const DrainCase& c, ReaderKind kind) {
    return std::string("drain/") + (c.layout == Layout::kFull ? "14-record" : "6-record") +
           (c.logging ? "/logging" : "/silenced") + "/active:" + std::to_string(c.active) +
           "/buffer:" + std::to_string(c.buffer) + "/" + readerName(kind);
}

std::string streamName(int rate_hz) {
    return "stream/" + std::to_string(rate_hz) + "Hz";
}

std::string streamCounter(ReaderKind kind, const char* figure) {
    return std::string(readerName(kind)) + " " + figure;
}

}  // namespace bench

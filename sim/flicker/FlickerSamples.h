// Layout of the /dev/max_hrm sample buffer shared by the simulated device and
// the stand-in flicker libraries: one second of light level, one byte per
// sample, a square wave that is bright for half of each flicker period.
#pragma once

#include <stddef.h>

namespace sim::flicker {

constexpr size_t kBufferSize = 1024;
constexpr int kSampleRate = 1024;  // samples per second; frequencies below 512 Hz
constexpr unsigned char kBright = 200;
constexpr unsigned char kDark = 20;

inline void fillSamples(unsigned char* buffer, int hz) {
    for (size_t n = 0; n < kBufferSize; ++n) {
        const long phase = static_cast<long>(n) * 2 * hz / kSampleRate;
        buffer[n] = phase % 2 == 1 ? kBright : kDark;
    }
}

// The number of bright stretches in the second: the flicker frequency.
inline int countFlicker(const unsigned char* buffer) {
    const unsigned char threshold = (kBright + kDark) / 2;
    int stretches = 0;
    bool bright = false;
    for (size_t n = 0; n < kBufferSize; ++n) {
        const bool now = buffer[n] > threshold;
        if (now && !bright) ++stretches;
        bright = now;
    }
    return stretches;
}

}  // namespace sim::flicker

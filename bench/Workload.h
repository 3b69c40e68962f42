// What the benchmark feeds the event path: the kernel's samples, the
// sensors that are on, and the pipes that stand in for the three input
// devices.
#pragma once

#include <linux/input.h>
#include <stdint.h>

#include <vector>

namespace bench {

// Records per heart-rate sample: the simulated kernel's (5 EV_REL, 8 EV_ABS,
// EV_SYN) or the short layout of 5 EV_REL and EV_SYN.
enum class Layout { kFull, kShort };
int recordsPerSample(Layout layout);
const char* layoutName(Layout layout);

// The sensors that are on: raw PPG alone or with LED IR and LED RED (one or
// three events per heart-rate sample), and optionally grip (one event per
// grip sample).
struct Sensors {
    int hrm_events;
    bool grip;

    int count() const { return hrm_events + (grip ? 1 : 0); }
    bool leds() const { return hrm_events == 3; }
};
// 1: raw PPG; 3: raw PPG, LED IR, LED RED; 4: those and grip, the most the
// mode rules allow at once.
Sensors sensorsOf(int active);

// A heart-rate sample as the kernel sends it; its index travels in EV_REL
// code 2 (raw PPG data[2]), so a reader can tell when it was sent.
std::vector<input_event> hrmSample(Layout layout, uint32_t index);
// A grip report: EV_REL code 9 (the state plus one) and EV_SYN.
std::vector<input_event> gripSample(uint32_t index);
uint32_t sampleIndexOf(float raw_ppg_data2);

enum Stream { kHrmStream, kGripStream, kMetaStream, kStreams };

// One pipe per input device, each able to hold a whole drain batch.
class KernelPipes {
public:
    KernelPipes();
    ~KernelPipes();
    KernelPipes(const KernelPipes&) = delete;
    KernelPipes& operator=(const KernelPipes&) = delete;

    int readEnd(Stream stream) const { return read_fds[stream]; }
    // A second descriptor of the read end, for a driver that owns and closes
    // it, so that other readers may drain the same pipe.
    int adoptableReadEnd(Stream stream) const;
    // Writes the records in one write, as the kernel delivers a frame.
    void send(Stream stream, const std::vector<input_event>& records) const;
    // Bytes each pipe holds.
    int capacity() const { return pipe_bytes; }

private:
    int read_fds[kStreams];
    int write_fds[kStreams];
    int pipe_bytes;
};

}  // namespace bench

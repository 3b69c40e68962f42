// Recordings in evemu's text format ("E: sec.usec type code value", type and
// code in hex), played into a simulated input device with their timing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InputDevice.h"

namespace sim {

struct EvemuRecording {
    // The recording's "N:" line; empty without one.
    std::string device_name;
    // Records up to and including each EV_SYN, sent in one write; seconds
    // are those of the frame's first record.
    struct Frame {
        double seconds;
        std::vector<Event> events;
    };
    std::vector<Frame> frames;
};

// Header lines other than "N:" and comments are skipped. A malformed line
// or time running backwards fails with the line number in *error; so do,
// without one, a stream that cannot be read and a recording without events.
bool parseEvemu(std::istream& in, EvemuRecording* out, std::string* error);
bool loadEvemu(const std::string& path, EvemuRecording* out, std::string* error);

// Writes a recording in evemu-record's layout: a commented header, the N:
// and I: lines, a banner, then one E: line per record with its meaning in a
// trailing comment. Times count from origin_seconds, by default from the
// first frame; recordings of one run made from one origin keep in step.
void writeEvemu(std::ostream& out, const EvemuRecording& recording, double origin_seconds = -1.0);

// Plays a recording once, from construction on, keeping the recorded gaps
// between frames. A frame recorded at origin_seconds goes out at once; by
// default that is the first frame. Players of one run given the same
// origin keep their recordings in step.
class EvemuPlayer {
public:
    EvemuPlayer(InputDevice& device, const EvemuRecording& recording, double origin_seconds = -1.0);
    ~EvemuPlayer();
    EvemuPlayer(const EvemuPlayer&) = delete;
    EvemuPlayer& operator=(const EvemuPlayer&) = delete;

    bool finished() const { return done.load(); }
    int framesSent() const { return frames_sent.load(); }

private:
    void run();

    InputDevice& device;
    const EvemuRecording recording;
    const double origin;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::atomic<bool> done{false};
    std::atomic<int> frames_sent{0};
    std::thread thread;
};

}  // namespace sim

// Recordings of an input device: what a --replay plays and --record
// writes, read from and written to evemu's text format (a device
// description, then "E: sec.usec type code value" lines, type and code in
// hex) here and getevent's logs in GeteventLog.h, and played into a
// simulated input device with their timing.
#pragma once

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "InputDevice.h"

namespace sim {

// What a replay may hold: an hour of raw PPG at 100 Hz is 5 million
// records; a longer pause between two records than kMaxGapSeconds is no
// recording of one run.
constexpr size_t kMaxRecords = 8000000;
constexpr double kMaxGapSeconds = 3600.0;

struct AbsAxis {
    int32_t value = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t fuzz = 0;
    int32_t flat = 0;
    int32_t resolution = 0;
};

struct InputRecording {
    // The recording's "N:" line; empty without one.
    std::string device_name;
    // The event node it was read from, where the recording says so.
    std::string node;
    // The codes the device reports, by type (B: lines); the absolute axes
    // with their value when the recording began (A: lines and comments).
    std::map<uint16_t, std::set<uint16_t>> codes;
    std::map<uint16_t, AbsAxis> axes;
    // False for a log without times: the player paces its frames.
    bool timed = true;
    // Records up to and including each EV_SYN, sent in one write; seconds
    // are those of the frame's first record.
    struct Frame {
        double seconds;
        std::vector<Event> events;
    };
    std::vector<Frame> frames;
};

// Groups records into frames and refuses what no recording holds: time
// running backwards, a gap beyond kMaxGapSeconds, more than kMaxRecords.
class FrameCollector {
public:
    explicit FrameCollector(InputRecording& recording) : recording(recording) {}
    // Hands each whole frame to sink in place of the recording; a sink that
    // says false stops the collector, with an empty *error.
    std::function<bool(InputRecording::Frame)> sink;
    // False with what was wrong in *error.
    bool add(double seconds, const Event& event, std::string* error);
    // Sends a last frame without its sync record too.
    void finish();
    double lastSeconds() const { return last_seconds; }

private:
    // The frame to the sink or the recording; false when the sink stops.
    bool deliver();

    InputRecording& recording;
    InputRecording::Frame frame{0.0, {}};
    double last_seconds = -1.0;
    size_t records = 0;
};

// Frames a reader hands to a player as a stream gives them; at most
// `capacity` wait, and a reader with more waits for the player.
class FrameQueue {
public:
    explicit FrameQueue(size_t capacity = 256) : capacity(capacity) {}
    // Waits while full; false once closed.
    bool push(InputRecording::Frame frame);
    // Waits for the next frame that keep() lets through (keep may be
    // empty); false once closed with none left.
    bool pop(InputRecording::Frame* frame);
    // No more frames come: those waiting are still popped.
    void close();
    // Set before the first pop.
    std::function<bool(InputRecording::Frame*)> keep;

private:
    const size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<InputRecording::Frame> frames;
    bool closed = false;
};

// A stream played as it is read: header() once, at the first event, with
// the recording as its header gives it (no frames yet) and that event's
// time (and the devices of a getevent log skipped so far); then every
// frame goes to frame() and none to the recording. False from either stops
// the parse, with an empty *error.
struct StreamSink {
    std::function<bool(const std::vector<InputRecording*>& recordings, double first_seconds,
                       const std::vector<std::string>& skipped)>
        header;
    std::function<bool(size_t recording, InputRecording::Frame frame)> frame;
};

// Header lines other than "N:", "B:", "A:" and comments are skipped, and the
// comments give the axes' values. A malformed line, time running backwards
// or a limit passed fails with the line number in *error; so do, without
// one, a stream that cannot be read and a recording without events. A last
// line cut short, as an interrupted capture leaves it, is skipped and its
// number put in *cut_line (0 when there is none).
bool parseEvemu(std::istream& in, InputRecording* out, std::string* error, int* cut_line = nullptr,
                const StreamSink* live = nullptr);
bool loadEvemu(const std::string& path, InputRecording* out, std::string* error);

// Writes a recording in evemu-record's layout: a comment block describing
// the device and its axes' values, the N:, I:, P:, B: and A: lines, a
// banner, then one E: line per record with its meaning in a trailing
// comment. The codes are those of the description and of the records.
// Times count from origin_seconds, by default from the first frame;
// recordings of one run made from one origin keep in step.
void writeEvemu(std::ostream& out, const InputRecording& recording, double origin_seconds = -1.0);

// The one origin of recordings of one run: the earliest first record of a
// timed recording; -1 when none has times.
double commonOrigin(const std::vector<const InputRecording*>& recordings);

// Plays a recording once, from construction on, keeping the recorded gaps
// between frames, after setting the device's axes to the recording's
// values at its start; its records pass the input core's filters. A frame
// recorded at origin_seconds goes out at once; by default that is the first
// frame. Players of one run given the same origin keep their recordings in
// step. An untimed recording's frames go out one period apart, as
// period_seconds says when each one is due.
class RecordingPlayer {
public:
    RecordingPlayer(InputDevice& device, const InputRecording& recording,
                    double origin_seconds = -1.0, std::function<double()> period_seconds = {});
    // Plays the frames of queue as they come, each at its time from
    // origin_seconds, or at once when it comes later; the recording gives
    // the axes and whether it is timed. Closes the queue when it goes.
    RecordingPlayer(InputDevice& device, const InputRecording& recording,
                    std::shared_ptr<FrameQueue> queue, double origin_seconds,
                    std::function<double()> period_seconds = {});
    // Returns as soon as a frame being sent has gone out: the player never
    // holds its lock while it sends.
    ~RecordingPlayer();
    RecordingPlayer(const RecordingPlayer&) = delete;
    RecordingPlayer& operator=(const RecordingPlayer&) = delete;

    bool finished() const { return done.load(); }
    int framesSent() const { return frames_sent.load(); }

private:
    void run();
    void begin();

    InputDevice& device;
    const InputRecording recording;
    const double origin;
    const std::function<double()> period_seconds;
    const std::shared_ptr<FrameQueue> queue;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::atomic<bool> done{false};
    std::atomic<int> frames_sent{0};
    std::thread thread;
};

}  // namespace sim

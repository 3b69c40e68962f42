// Recordings played in place of kernel drivers, each on its input device,
// all from one origin so that recordings of one run play in step.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/InputRecording.h"

namespace simulator {

struct Replay {
    // The input device's name, one of kernel::input's.
    std::string device;
    sim::InputRecording recording;
    // A stream played as it comes: the recording holds no frames, they
    // come through this queue, timed from live_origin; reader fills it.
    std::shared_ptr<sim::FrameQueue> live;
    double live_origin = 0.0;
    std::shared_ptr<void> reader;
};

// The recordings of one run play from one origin, sim::commonOrigin's
// (a stream played as it comes has its own).
double replayOrigin(const std::vector<Replay>& replays);

class ReplayPlayers {
public:
    // At most one replay per device.
    explicit ReplayPlayers(const std::vector<Replay>& replays) : replays(replays) {}

    bool any() const { return !replays.empty(); }
    bool plays(const std::string& device) const;
    // Starts every player, once. Each plays its recording's samples on
    // input(device), without the kernel's answers to flushes, which the
    // phone gives to the module's own; period_s(device) is the device's
    // period now, for an untimed recording.
    void start(const std::function<sim::InputDevice&(const std::string&)>& input,
               const std::function<double(const std::string&)>& period_s);
    // Stops the players, while the module still reads what they sent.
    void stop() { players.clear(); }
    // False before start.
    bool finished() const;

private:
    const std::vector<Replay>& replays;
    std::vector<std::unique_ptr<sim::RecordingPlayer>> players;
};

}  // namespace simulator

/*
 * Plays each replay on its input device through a player of its own, without the flush answers of
 * the recorded kernel. Loaded recordings are filtered whole before their player is made, live ones
 * frame by frame through a hook on their queue. The loaded ones share one origin, while a live one
 * brings its own.
 */
#include "tools/sensors-bio-sim/phone/ReplayPlayers.h"

#include "drivers/base/kernel_paths.h"
#include "drivers/base/sensor_constants.h"

namespace simulator {

namespace {

// The kernel's answers to the module's flushes in a frame: the PPG's and
// the grip's flush codes, and everything on the meta device. False when
// nothing else is left.
bool withoutFlushAnswers(const std::string& device, sim::InputRecording::Frame* frame) {
    if (device == kernel::input::kMeta) return false;
    // Any device but the PPG is taken to use the grip's code.
    const uint16_t flush_code = device == kernel::input::kHrm ? HRM_FLUSH_CODE : GRIP_FLUSH_CODE;
    sim::InputRecording::Frame kept{frame->seconds, {}};
    bool any = false;
    for (const sim::Event& event : frame->events) {
        if (event.type == EV_REL && event.code == flush_code) continue;
        kept.events.push_back(event);
        // Sync events do not count: a frame of one flush answer and its SYN keeps only the SYN, so
        // the result is false and the caller drops the frame.
        any = any || event.type != EV_SYN;
    }
    *frame = std::move(kept);
    return any;
}

sim::InputRecording withoutFlushAnswers(const Replay& replay) {
    sim::InputRecording played = replay.recording;
    played.frames.clear();
    // Each frame is a copy, so the replay's own recording stays as it was loaded.
    for (sim::InputRecording::Frame frame : replay.recording.frames) {
        if (withoutFlushAnswers(replay.device, &frame)) played.frames.push_back(std::move(frame));
    }
    return played;
}

}  // namespace

double replayOrigin(const std::vector<Replay>& replays) {
    std::vector<const sim::InputRecording*> recordings;
    for (const Replay& replay : replays) {
        if (!replay.live) recordings.push_back(&replay.recording);
    }
    return sim::commonOrigin(recordings);
}

bool ReplayPlayers::plays(const std::string& device) const {
    for (const Replay& replay : replays) {
        if (replay.device == device) return true;
    }
    return false;
}

void ReplayPlayers::start(const std::function<sim::InputDevice&(const std::string&)>& input,
                          const std::function<double(const std::string&)>& period_s) {
    if (!players.empty()) return;
    // Taken from the unfiltered recordings, so a first frame that is dropped later still counts
    // for the origin.
    const double origin = replayOrigin(replays);
    for (const Replay& replay : replays) {
        const std::string name = replay.device;
        if (replay.live) {
            // The name is captured by value because the hook is used after this turn of the loop.
            replay.live->keep = [name](sim::InputRecording::Frame* frame) {
                return withoutFlushAnswers(name, frame);
            };
            players.push_back(std::make_unique<sim::RecordingPlayer>(
                input(name), replay.recording, replay.live, replay.live_origin,
                [period_s, name] { return period_s(name); }));
            continue;
        }
        players.push_back(
            std::make_unique<sim::RecordingPlayer>(input(name), withoutFlushAnswers(replay), origin,
                                                   [period_s, name] { return period_s(name); }));
    }
}

bool ReplayPlayers::finished() const {
    if (players.empty()) return false;
    for (const auto& player : players) {
        if (!player->finished()) return false;
    }
    return true;
}

}  // namespace simulator

// sensors-bio-sim: the real sensors.bio.so on a simulated phone, driven as
// Android's sensor service drives it.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <set>

#include "platform/log_sink.h"
#include "sim/TextInput.h"
#include "tools/sensors-bio-sim/cli/ArgumentParser.h"
#include "tools/sensors-bio-sim/cli/Help.h"
#include "tools/sensors-bio-sim/outputs/OutputChecks.h"
#include "tools/sensors-bio-sim/phone/ReplayFiles.h"
#include "tools/sensors-bio-sim/service/DataRedirect.h"
#include "tools/sensors-bio-sim/service/Preload.h"
#include "tools/sensors-bio-sim/session/SimulatorSession.h"
#include "tools/sensors-bio-sim/session/StopSignals.h"

namespace {

constexpr int kUsageStatus = 2;

// One line: what was wrong, and where to look.
int usageError(const std::string& message) {
    fprintf(stderr, "sensors-bio-sim: %s (see sensors-bio-sim --help)\n", message.c_str());
    return kUsageStatus;
}

// Reads every --replay and names its device; false with the message.
bool loadReplays(const simulator::Options& options, std::vector<simulator::Replay>* replays,
                 std::vector<std::string>* notices, std::string* error) {
    if (std::count_if(options.replays.begin(), options.replays.end(),
                      [](const simulator::ReplaySource& source) { return source.file == "-"; }) >
        1) {
        *error = "--replay - reads standard input once; give it once";
        return false;
    }
    std::set<std::string> devices;
    for (const simulator::ReplaySource& source : options.replays) {
        std::vector<sim::InputRecording> recordings;
        // A stream plays as it comes, once its header is read.
        std::vector<std::shared_ptr<sim::FrameQueue>> queues;
        double live_origin = 0.0;
        std::shared_ptr<void> reader;
        if (simulator::isReplayStream(source.file)) {
            if (!simulator::openReplayStream(source.file, &recordings, &queues, &live_origin,
                                             &reader, notices, error))
                return false;
        } else if (!simulator::loadReplayFile(source.file, &recordings, notices, error)) {
            return false;
        }
        if (!source.device.empty() && recordings.size() > 1) {
            *error = source.file + ": --replay-device names one device of " +
                     std::to_string(recordings.size());
            return false;
        }
        for (size_t i = 0; i < recordings.size(); ++i) {
            simulator::Replay replay;
            replay.recording = std::move(recordings[i]);
            if (!queues.empty()) {
                replay.live = queues[i];
                replay.live_origin = live_origin;
                replay.reader = reader;
            }
            const std::string& recorded = replay.recording.device_name;
            // --replay-device names a device the recording calls otherwise; a
            // recording of one of the phone's own devices is played to that one.
            if (!source.device.empty() && simulator::isReplayDevice(recorded) &&
                source.device != recorded) {
                *error = source.file + ": --replay-device " + source.device +
                         " contradicts the recorded device \"" + recorded + "\"";
                return false;
            }
            replay.device = source.device.empty() ? recorded : source.device;
            if (!simulator::isReplayDevice(replay.device)) {
                *error = source.file + ": recorded device \"" + replay.device +
                         "\" is not hrm_sensor, grip_sensor or meta_event; name one with "
                         "--replay-device";
                return false;
            }
            if (!devices.insert(replay.device).second) {
                *error = source.file + ": a second recording for " + replay.device +
                         "; give one --replay per device";
                return false;
            }
            replays->push_back(std::move(replay));
        }
    }
    // The common origin must not leave a pause longer than one recording
    // may hold.
    const double origin = simulator::replayOrigin(*replays);
    for (const simulator::Replay& replay : *replays) {
        if (replay.live) continue;
        const double late = replay.recording.frames.front().seconds - origin;
        if (replay.recording.timed && late > sim::kMaxGapSeconds) {
            *error = "the recording for " + replay.device + " starts " + std::to_string(late) +
                     " s after the first; at most " + sim::shownNumber(sim::kMaxGapSeconds) + " s";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    simulator::keepStandardOutputNumber();
    simulator::Options options;
    std::string error;
    switch (simulator::parseArguments(argc, argv, &options, &error)) {
        case simulator::ParseResult::kHelp:
            fputs(simulator::usageText(), stdout);
            return 0;
        case simulator::ParseResult::kVersion:
            fputs(simulator::versionText(), stdout);
            return 0;
        case simulator::ParseResult::kUsageError:
            return usageError(error);
        case simulator::ParseResult::kRun:
            break;
    }
    // The filter the environment gives is held to --log-tags' rules.
    const char* environment_tags = getenv("ANDROID_LOG_TAGS");
    if (options.log_tags.empty() && environment_tags != nullptr && environment_tags[0] != '\0' &&
        !simulator::isLogFilter(environment_tags))
        return usageError("ANDROID_LOG_TAGS " + sim::excerpt(environment_tags) +
                          ": expected a filter such as 'SensorsBio:I *:S'");
    if (!simulator::ensurePreloaded(argv)) return 1;
    // After the restart: a replay is read once, so it may come from a pipe.
    std::vector<simulator::Replay> replays;
    std::vector<std::string> notices;
    if (!loadReplays(options, &replays, &notices, &error)) return usageError(error);
    for (const std::string& notice : notices)
        fprintf(stderr, "sensors-bio-sim: %s\n", notice.c_str());
    // Still one thread: the redirect is in place before the module's start.
    simulator::DataRedirect data;
    if (!options.capture_dir.empty()) {
        if (!data.start(options.capture_dir, &error)) return usageError(error);
        if (options.debug_level < 0) options.debug_level = 1;
    }
    // The module reads the property once, when its PPG driver is built.
    if (options.debug_level >= 0)
        setenv("ro.debug_level", simulator::debugLevelProperty(options.debug_level), 1);
    if (!options.log_tags.empty()) {
        setenv("ANDROID_LOG_TAGS", options.log_tags.c_str(), 1);
        platform::resetLogFilter();
    }
    int stop_signal = 0;
    const int status = simulator::runSession(options, replays, &stop_signal);
    // A run that failed leaves no capture directory of its own behind.
    if (status != 0 && status != simulator::kCheckFailedStatus) data.discard();
    if (stop_signal == 0) return status;
    fflush(nullptr);
    simulator::endProcess(status, stop_signal);
}

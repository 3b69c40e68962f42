// sensors-bio-sim: the real sensors.bio.so on a simulated phone, driven as
// Android's sensor service drives it.
#include <stdio.h>
#include <stdlib.h>

#include "sim/EvemuReplay.h"
#include "tools/sensors-bio-sim/ArgumentParser.h"
#include "tools/sensors-bio-sim/Preload.h"
#include "tools/sensors-bio-sim/SimulatorSession.h"

namespace {

constexpr int kUsageStatus = 2;

int usageError(const std::string& message) {
    fprintf(stderr, "sensors-bio-sim: %s\nTry 'sensors-bio-sim --help'.\n", message.c_str());
    return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
    simulator::Options options;
    std::string error;
    switch (simulator::parseArguments(argc, argv, &options, &error)) {
        case simulator::ParseResult::kHelp:
            fputs(simulator::usageText(), stdout);
            return 0;
        case simulator::ParseResult::kUsageError:
            return usageError(error);
        case simulator::ParseResult::kRun:
            break;
    }

    sim::EvemuRecording recording;
    std::string replay_device = options.replay_device;
    if (!options.replay_file.empty()) {
        if (!sim::loadEvemu(options.replay_file, &recording, &error)) return usageError(error);
        if (replay_device.empty()) replay_device = recording.device_name;
        if (!simulator::isReplayDevice(replay_device)) {
            return usageError(options.replay_file + ": recorded device \"" + replay_device +
                              "\" is not hrm_sensor, grip_sensor or meta_event; "
                              "name one with --replay-device");
        }
    }

    if (!simulator::ensurePreloaded(argv)) return 1;
    // The module reads the property once, when its PPG driver is built.
    if (options.debug_level >= 0)
        setenv("ro.debug_level", simulator::debugLevelProperty(options.debug_level), 1);
    return simulator::runSession(options, options.replay_file.empty() ? nullptr : &recording,
                                 replay_device);
}

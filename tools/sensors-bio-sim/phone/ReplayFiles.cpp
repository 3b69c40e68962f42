#include "tools/sensors-bio-sim/phone/ReplayFiles.h"

#include <fstream>

#include "sim/GeteventLog.h"
#include "sim/TextInput.h"
#include "tools/sensors-bio-sim/cli/ArgumentParser.h"

namespace simulator {

namespace {

// The first line that is not blank, or empty; false when it cannot be read.
bool firstLine(std::istream& in, std::string* line, std::string* error) {
    sim::BoundedLines lines(in);
    while (lines.next(line)) {
        if (line->find_first_not_of(" \t") != std::string::npos) return true;
    }
    line->clear();
    *error = lines.error();
    return error->empty();
}

}  // namespace

bool loadReplayFile(const std::string& path, std::vector<sim::InputRecording>* recordings,
                    std::vector<std::string>* notices, std::string* error) {
    std::string first;
    {
        std::ifstream in(path);
        if (!in) {
            *error = "cannot read " + path;
            return false;
        }
        if (!firstLine(in, &first, error)) {
            *error = path + ": " + *error;
            return false;
        }
    }
    if (!sim::looksLikeGetevent(first)) {
        sim::InputRecording recording;
        if (!sim::loadEvemu(path, &recording, error)) return false;
        recordings->push_back(std::move(recording));
        return true;
    }
    std::ifstream in(path);
    sim::GeteventDevices devices;
    if (!sim::parseGetevent(in, isReplayDevice, &devices, error)) {
        *error = path + ": " + *error;
        return false;
    }
    for (const std::string& device : devices.skipped)
        notices->push_back(path + ": skipped the records of " + device +
                           ", a device the phone does not have");
    *recordings = std::move(devices.recordings);
    return true;
}

}  // namespace simulator

// Android's getevent output, as a phone's `adb shell getevent` prints it:
// with or without -l labels and -t times, one device or several in one log.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "InputRecording.h"

namespace sim {

// Whether the first line of a text is getevent's rather than evemu's.
bool looksLikeGetevent(const std::string& first_line);

struct GeteventDevices {
    // Those taken, each named by its "name:" line (empty without one) and
    // holding its records; a log without times gives untimed recordings.
    std::vector<InputRecording> recordings;
    // "/dev/input/event0 \"gpio-keys\"": devices whose records were skipped.
    std::vector<std::string> skipped;
    // getevent ends every line it prints: a last line without its end was
    // cut by an interrupted capture, and is skipped. Its number, or 0.
    int cut_line = 0;
};

// Takes the records of the devices whose name `wanted` accepts (and of a
// device without a name line); notices before the first device, "could
// not ..." lines and the devices' indented details are passed over. A
// malformed line or a limit passed fails with the line number in *error.
// With live, the devices taken before the first record taken are those
// header() gets (in *out's order); a device added after it is skipped.
bool parseGetevent(std::istream& in, const std::function<bool(const std::string&)>& wanted,
                   GeteventDevices* out, std::string* error, const StreamSink* live = nullptr);

// What `getevent -lt` prints for these recordings: the devices with their
// nodes and names, then every record by time, labelled and timestamped.
void writeGetevent(std::ostream& out, const std::vector<InputRecording>& recordings);

}  // namespace sim

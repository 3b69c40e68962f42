/*
 * Reads the text getevent prints into one recording per device, and writes recordings out in that
 * form. parseGetevent opens a Device at each device line, lets the caller's wanted() judge its
 * name, and passes each record through readPrefix and readFields to the device's FrameCollector.
 * Without a live sink the recordings are handed over at the end; with one, beginLive connects the
 * collectors to it at the first record of a kept device. writeGetevent merges the events of its
 * recordings by time.
 */
#include "GeteventLog.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

#include "EventCodes.h"
#include "TextInput.h"
#include "drivers/base/kernel_paths.h"

namespace sim {

namespace {

const char kAddDevice[] = "add device ";
const char kNotice[] = "could not ";

bool startsWith(const std::string& text, const char* start) {
    return text.compare(0, strlen(start), start) == 0;
}

// Four hex digits, as getevent prints a type or code without a label.
bool readHex16(const std::string& word, uint16_t* out) {
    unsigned long long number = 0;
    if (!hexNumber(word, 4, &number)) return false;
    *out = static_cast<uint16_t>(number);
    return true;
}

bool readType(const std::string& word, uint16_t* type) {
    return typeOfLabel(word, type) || readHex16(word, type);
}

bool readCode(uint16_t type, const std::string& word, uint16_t* code) {
    return codeOfLabel(type, word, code) || readHex16(word, code);
}

// Eight hex digits, a negative value in two's complement; keys as labels.
bool readValue(const std::string& word, int32_t* value) {
    const struct {
        const char* label;
        int32_t value;
    } kKeyValues[] = {{"UP", 0}, {"DOWN", 1}, {"REPEAT", 2}};
    for (const auto& key : kKeyValues) {
        if (word == key.label) {
            *value = key.value;
            return true;
        }
    }
    // Going through uint32_t turns "fffffffd" into -3.
    unsigned long long number = 0;
    if (!hexNumber(word, 8, &number)) return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(number));
    return true;
}

// frames is built on recording, so recording must be declared first. Pointers to a Device and its
// recording are kept elsewhere, which is why parseGetevent holds each one by unique_ptr: a growing
// vector of Devices would move them.
struct Device {
    InputRecording recording;
    FrameCollector frames{recording};
    bool skipped = false;
    // Added after a live stream's first record: skipped whatever its name.
    bool late = false;
};

// Gives the devices taken so far to live->header(), and their frames to
// live->frame() from then on.
bool beginLive(const StreamSink& live, const std::vector<std::unique_ptr<Device>>& devices,
               bool timed, double first_seconds, const std::vector<std::string>& skipped) {
    std::vector<InputRecording*> taken;
    for (const auto& device : devices) {
        if (device->skipped) continue;
        device->recording.timed = timed;
        // The index counts kept devices alone, so it matches the device's place in the list
        // header() gets: with the first of three skipped, the others are 0 and 1. The sink keeps a
        // reference to live, which must last as long as frames are added.
        const size_t index = taken.size();
        taken.push_back(&device->recording);
        device->frames.sink = [&live, index](InputRecording::Frame frame) {
            return live.frame(index, std::move(frame));
        };
    }
    return live.header(taken, first_seconds, skipped);
}

struct Record {
    bool timed = false;
    double seconds = 0.0;
    std::string node;
    Event event{};
};

// "[   12345.678901] /dev/input/event1: EV_REL       REL_X                0002710f":
// the time and node, each where getevent was asked for it, then the fields.
bool readPrefix(const std::string& line, Record* record, std::vector<std::string>* fields) {
    // True promises no record, just a readable time if there was one; readFields judges the words.
    // Without a time, seconds stays 0.
    std::string rest = line;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        std::string time = rest.substr(1, close - 1);
        time.erase(0, time.find_first_not_of(' '));
        if (!decimalFraction(time, &record->seconds)) return false;
        record->timed = true;
        rest = rest.substr(close + 1);
    }
    std::istringstream words(rest);
    for (std::string word; words >> word;) fields->push_back(word);
    if (!fields->empty() && startsWith(fields->front(), kernel::path::kInputNodes) &&
        fields->front().back() == ':') {
        record->node = fields->front().substr(0, fields->front().size() - 1);
        fields->erase(fields->begin());
    }
    return true;
}

// The type is read first because a code's label is looked up within it.
bool readFields(const std::vector<std::string>& fields, Record* record) {
    return fields.size() == 3 && readType(fields[0], &record->event.type) &&
           readCode(record->event.type, fields[1], &record->event.code) &&
           readValue(fields[2], &record->event.value);
}

bool fail(std::string* error, int line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

}  // namespace

// A log can also start in the middle, with no device lines, so a complete record as the first line
// counts as well.
bool looksLikeGetevent(const std::string& first_line) {
    Record record;
    std::vector<std::string> fields;
    return startsWith(first_line, kAddDevice) || startsWith(first_line, kNotice) ||
           (readPrefix(first_line, &record, &fields) && readFields(fields, &record));
}

// Returns false with an empty *error where there is no message to report: header() declined the
// stream, or a collector stopped without a reason. *out is written on success alone; a live run
// sets just its skipped and cut_line, the frames having gone to the sink.
bool parseGetevent(std::istream& in, const std::function<bool(const std::string&)>& wanted,
                   GeteventDevices* out, std::string* error, const StreamSink* live) {
    std::vector<std::unique_ptr<Device>> devices;
    bool live_begun = false;
    std::map<std::string, Device*> by_node;
    GeteventDevices result;
    bool begun = false;
    int timed = -1;  // unknown until the first record
    BoundedLines lines(in);
    for (std::string line; lines.next(&line);) {
        const int number = lines.number();
        // A cut last line is left unparsed and ends the loop without an error; its number is kept
        // unless the line is blank.
        if (lines.lastLineCut()) {
            if (line.find_first_not_of(" \t") != std::string::npos) result.cut_line = number;
            break;
        }
        line.erase(line.find_last_not_of(" \t") + 1);
        if (line.empty() || startsWith(line, kNotice)) continue;
        if (startsWith(line, kAddDevice)) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos)
                return fail(error, number, "malformed device line " + excerpt(line));
            devices.push_back(std::make_unique<Device>());
            // The sink's header has already listed the devices by then, so a newcomer has no
            // index.
            devices.back()->skipped = devices.back()->late = live_begun;
            devices.back()->recording.node = line.substr(colon + 2);
            // A node added again takes over the entry: later records go to the new Device, while
            // the old one keeps what it has.
            by_node[devices.back()->recording.node] = devices.back().get();
            begun = true;
            continue;
        }
        const size_t name_at = line.find("name:");
        if (!devices.empty() && line[0] == ' ' && name_at != std::string::npos &&
            line.find_first_not_of(' ') == name_at) {
            std::string name = line.substr(name_at + 5);
            name.erase(0, name.find_first_not_of(' '));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            Device& device = *devices.back();
            device.recording.device_name = name;
            if (device.late) continue;
            device.skipped = !wanted(name);
            if (device.skipped)
                result.skipped.push_back(device.recording.node + " \"" + name + "\"");
            continue;
        }
        // The details getevent -i gives a device are indented too.
        if (line[0] == ' ' && begun) continue;
        Record record;
        std::vector<std::string> fields;
        const bool prefixed = readPrefix(line, &record, &fields);
        const auto skipped = by_node.find(record.node);
        // The labels of other devices (keys, touch) are none of the phone's.
        if (prefixed && skipped != by_node.end() && skipped->second->skipped) continue;
        if (!prefixed || !readFields(fields, &record)) {
            // Whatever the tool printed before its first device.
            if (!begun) continue;
            return fail(error, number, "not a getevent line " + excerpt(line));
        }
        begun = true;
        // The first record sets timed to 0 or 1 and the rest must agree, since a record without a
        // time would count as 0 seconds among real times.
        if (timed >= 0 && timed != static_cast<int>(record.timed))
            return fail(error, number, "records with and without times");
        timed = record.timed;
        Device* device = nullptr;
        if (!record.node.empty()) {
            const auto found = by_node.find(record.node);
            if (found == by_node.end())
                return fail(error, number, record.node + " has no \"add device\" line");
            device = found->second;
        } else if (devices.size() <= 1) {
            // Records without a node can be assigned only if there is at most one device; a log
            // with no device lines gets a nameless one here.
            if (devices.empty()) devices.push_back(std::make_unique<Device>());
            device = devices.front().get();
        } else {
            return fail(error, number, "a record that names no device of several");
        }
        // A lone skipped device still gets here through records that name no node. beginLive gives
        // it no sink, and it must not start the stream; without live, its recording is dropped at
        // the end.
        if (live != nullptr && device->skipped) continue;
        // Begun at the first kept record, when it is known whether the log has times, and before
        // add() so that header() comes ahead of any frame.
        if (live != nullptr && !live_begun) {
            live_begun = true;
            if (!beginLive(*live, devices, record.timed, record.seconds, result.skipped)) {
                error->clear();
                return false;
            }
        }
        std::string what;
        if (!device->frames.add(record.seconds, record.event, &what)) {
            if (what.empty()) error->clear();
            return what.empty() ? false : fail(error, number, what);
        }
    }
    if (!lines.error().empty()) {
        *error = lines.error();
        return false;
    }
    for (const auto& device : devices) {
        device->frames.finish();
        if (live_begun) continue;
        if (device->skipped || device->recording.frames.empty()) continue;
        device->recording.timed = timed != 0;
        result.recordings.push_back(std::move(device->recording));
    }
    if (live_begun) {
        out->skipped = std::move(result.skipped);
        out->cut_line = result.cut_line;
        return true;
    }
    // A live parse that met no record of a kept device ends here too, as it never began.
    if (result.recordings.empty()) {
        *error = "no records of a device the phone has";
        return false;
    }
    *out = std::move(result);
    return true;
}

namespace {

// Both forms fill the column: at width 12, a number takes four hex digits and eight blanks.
std::string label(const char* name, unsigned number, int width) {
    char text[40];
    if (name != nullptr) {
        snprintf(text, sizeof(text), "%-*s", width, name);
    } else {
        snprintf(text, sizeof(text), "%04x%*s", number, width - 4, "");
    }
    return text;
}

}  // namespace

// Lists every device before the first record, because parseGetevent rejects a record whose node it
// has not met.
void writeGetevent(std::ostream& out, const std::vector<InputRecording>& recordings) {
    struct Line {
        double seconds;
        size_t device;
        Event event;
    };
    std::vector<Line> records;
    for (size_t d = 0; d < recordings.size(); ++d) {
        out << kAddDevice << d + 1 << ": " << recordings[d].node << "\n  name:     \""
            << recordings[d].device_name << "\"\n";
        for (const InputRecording::Frame& frame : recordings[d].frames) {
            for (const Event& event : frame.events) records.push_back({frame.seconds, d, event});
        }
    }
    // Events of a frame share its time, so the sort must be stable to keep them in order; equal
    // times across devices keep the order of the recordings.
    std::stable_sort(records.begin(), records.end(),
                     [](const Line& a, const Line& b) { return a.seconds < b.seconds; });
    for (const Line& record : records) {
        const long long micros = llround(record.seconds * 1e6);
        char time[40];
        snprintf(time, sizeof(time), "[%8lld.%06lld] ", micros / 1000000, micros % 1000000);
        char value[16];
        snprintf(value, sizeof(value), "%08x", static_cast<uint32_t>(record.event.value));
        out << time;
        // A lone device goes unnamed here; parseGetevent gives records without a node to the only
        // device listed.
        if (recordings.size() > 1) out << recordings[record.device].node << ": ";
        out << label(typeLabel(record.event.type), record.event.type, 12) << " "
            << label(codeLabel(record.event.type, record.event.code), record.event.code, 20) << " "
            << value << "\n";
    }
}

}  // namespace sim

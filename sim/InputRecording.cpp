#include "InputRecording.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "EventCodes.h"
#include "TextInput.h"
#include "VirtualClock.h"

namespace sim {

namespace {

bool fail(std::string* error, int line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// "B: 02 00 82": bytes of the bitmask of type 02's codes, eight to a line,
// continued on the next line of the same type.
bool readBitmask(const std::vector<std::string>& fields, std::map<uint16_t, size_t>* offsets,
                 InputRecording* recording) {
    unsigned long long type = 0;
    if (fields.size() < 2 || !hexNumber(fields[1], 2, &type)) return false;
    size_t& offset = (*offsets)[static_cast<uint16_t>(type)];
    for (size_t i = 2; i < fields.size(); ++i, ++offset) {
        unsigned long long byte = 0;
        if (!hexNumber(fields[i], 2, &byte)) return false;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((byte >> bit & 1) == 0) continue;
            const size_t code = offset * 8 + bit;
            // Type 0's mask lists the types; their codes come on their own lines.
            if (type != EV_SYN && code <= 0xffff)
                recording->codes[static_cast<uint16_t>(type)].insert(static_cast<uint16_t>(code));
        }
    }
    return true;
}

// "A: 09 0 1 0 0 0": the code in hex, minimum, maximum, fuzz, flat and,
// from evemu 1.1 on, resolution.
bool readAxis(const std::vector<std::string>& fields, InputRecording* recording) {
    unsigned long long code = 0;
    if ((fields.size() != 6 && fields.size() != 7) || !hexNumber(fields[1], 4, &code)) return false;
    long long numbers[5] = {};
    for (size_t i = 2; i < fields.size(); ++i) {
        if (!decimalInteger(fields[i], INT32_MIN, INT32_MAX, &numbers[i - 2])) return false;
    }
    AbsAxis& axis = recording->axes[static_cast<uint16_t>(code)];
    axis.minimum = static_cast<int32_t>(numbers[0]);
    axis.maximum = static_cast<int32_t>(numbers[1]);
    axis.fuzz = static_cast<int32_t>(numbers[2]);
    axis.flat = static_cast<int32_t>(numbers[3]);
    axis.resolution = static_cast<int32_t>(numbers[4]);
    return true;
}

// The comment block names each absolute axis, then its "Value".
void readComment(const std::string& text, int* type, int* code, InputRecording* recording) {
    unsigned number = 0;
    long long value = 0;
    if (sscanf(text.c_str(), "# Event type %u", &number) == 1) {
        *type = static_cast<int>(number);
        *code = -1;
    } else if (sscanf(text.c_str(), "# Event code %u", &number) == 1) {
        *code = static_cast<int>(number);
    } else if (*type == EV_ABS && *code >= 0 && *code <= 0xffff &&
               sscanf(text.c_str(), "# Value %lld", &value) == 1 && value >= INT32_MIN &&
               value <= INT32_MAX) {
        recording->axes[static_cast<uint16_t>(*code)].value = static_cast<int32_t>(value);
    }
}

// "E: 0.300004 0002 0009 0002": seconds, type and code in hex, the value in
// decimal; evemu-record explains each event in a trailing comment.
bool readEvent(const std::string& text, double* seconds, Event* event) {
    const std::vector<std::string> fields = words(text.substr(0, text.find('#')));
    unsigned long long type = 0, code = 0;
    long long value = 0;
    // Seconds stay within 32 bits, so the player's gaps fit its clock.
    if (fields.size() != 5 || fields[0] != "E:" || !decimalFraction(fields[1], seconds) ||
        *seconds > UINT32_MAX || !hexNumber(fields[2], 4, &type) ||
        !hexNumber(fields[3], 4, &code) || !decimalInteger(fields[4], INT32_MIN, INT32_MAX, &value))
        return false;
    *event = {static_cast<uint16_t>(type), static_cast<uint16_t>(code),
              static_cast<int32_t>(value)};
    return true;
}

}  // namespace

bool FrameCollector::add(double seconds, const Event& event, std::string* error) {
    if (seconds < last_seconds) {
        *error = "time runs backwards";
        return false;
    }
    if (last_seconds >= 0 && seconds - last_seconds > kMaxGapSeconds) {
        char text[96];
        snprintf(text, sizeof(text), "a gap of %.6f s; at most %.0f s between two records",
                 seconds - last_seconds, kMaxGapSeconds);
        *error = text;
        return false;
    }
    if (++records > kMaxRecords) {
        *error = "more than " + std::to_string(kMaxRecords) + " records";
        return false;
    }
    last_seconds = seconds;
    if (frame.events.empty()) frame.seconds = seconds;
    frame.events.push_back(event);
    if (event.type != EV_SYN) return true;
    const bool going = deliver();
    if (!going) error->clear();
    return going;
}

void FrameCollector::finish() {
    if (!frame.events.empty()) deliver();
}

bool FrameCollector::deliver() {
    bool going = true;
    if (sink) {
        going = sink(std::move(frame));
    } else {
        recording.frames.push_back(std::move(frame));
    }
    frame.events.clear();
    return going;
}

bool FrameQueue::push(InputRecording::Frame frame) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return closed || frames.size() < capacity; });
    if (closed) return false;
    frames.push_back(std::move(frame));
    changed.notify_all();
    return true;
}

bool FrameQueue::pop(InputRecording::Frame* frame) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        clockWait(changed, lock, [this] { return closed || !frames.empty(); });
        if (frames.empty()) return false;
        *frame = std::move(frames.front());
        frames.pop_front();
        changed.notify_all();
        if (!keep || keep(frame)) return true;
    }
}

void FrameQueue::close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    changed.notify_all();
}

bool parseEvemu(std::istream& in, InputRecording* out, std::string* error, int* cut_line,
                const StreamSink* live) {
    if (cut_line != nullptr) *cut_line = 0;
    InputRecording recording;
    FrameCollector frames(recording);
    bool live_begun = false;
    std::map<uint16_t, size_t> mask_offsets;
    int comment_type = -1, comment_code = -1;
    BoundedLines lines(in);
    for (std::string line; lines.next(&line);) {
        const int number = lines.number();
        const std::string text = trimmed(line);
        if (text.empty()) continue;
        if (lines.lastLineCut()) {
            if (cut_line != nullptr) *cut_line = number;
            break;
        }
        if (text[0] == '#') {
            readComment(text, &comment_type, &comment_code, &recording);
            continue;
        }
        const std::vector<std::string> fields = words(text);
        const std::string key = text.substr(0, 2);
        if (key == "N:") {
            recording.device_name = trimmed(text.substr(2));
        } else if (key == "B:") {
            if (!readBitmask(fields, &mask_offsets, &recording))
                return fail(error, number, "malformed bitmask " + excerpt(text));
        } else if (key == "A:") {
            if (!readAxis(fields, &recording))
                return fail(error, number, "malformed axis " + excerpt(text));
        } else if (key == "E:") {
            double seconds = 0.0;
            Event event{};
            if (!readEvent(text, &seconds, &event))
                return fail(error, number, "malformed event " + excerpt(text));
            if (live != nullptr && !live_begun) {
                live_begun = true;
                if (!live->header({&recording}, seconds, {})) {
                    error->clear();
                    return false;
                }
                frames.sink = [live](InputRecording::Frame frame) {
                    return live->frame(0, std::move(frame));
                };
            }
            std::string what;
            if (!frames.add(seconds, event, &what)) {
                if (what.empty()) error->clear();
                return what.empty() ? false : fail(error, number, what);
            }
        } else if (text.size() < 2 || text[0] < 'A' || text[0] > 'Z' || text[1] != ':') {
            // The other description lines (I:, P:, ...) carry one capital as key.
            return fail(error, number, "not an evemu line " + excerpt(text));
        }
    }
    if (!lines.error().empty()) {
        *error = lines.error();
        return false;
    }
    frames.finish();
    if (live_begun) return true;
    if (recording.frames.empty()) {
        *error = "no events (E: lines)";
        return false;
    }
    *out = std::move(recording);
    return true;
}

bool loadEvemu(const std::string& path, InputRecording* out, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    if (!parseEvemu(in, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

namespace {

std::string codeName(uint16_t type, uint16_t code) {
    const char* label = codeLabel(type, code);
    if (label != nullptr) return label;
    char text[16];
    snprintf(text, sizeof(text), "0x%02x", code);
    return text;
}

const char* typeName(uint16_t type) {
    const char* label = typeLabel(type);
    return label != nullptr ? label : "EV_?";
}

// The description's codes and those the records use.
std::map<uint16_t, std::set<uint16_t>> codesOf(const InputRecording& recording) {
    std::map<uint16_t, std::set<uint16_t>> codes = recording.codes;
    for (const auto& axis : recording.axes) codes[EV_ABS].insert(axis.first);
    for (const InputRecording::Frame& frame : recording.frames) {
        for (const Event& event : frame.events) {
            if (event.type != EV_SYN) codes[event.type].insert(event.code);
        }
    }
    return codes;
}

// Eight bytes of a bitmask, as evemu lays out the B: and P: lines.
std::string maskLine(const char* key, const std::set<uint16_t>& bits, uint16_t first_bit) {
    std::string line = key;
    for (unsigned byte = 0; byte < 8; ++byte) {
        unsigned value = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (bits.count(static_cast<uint16_t>(first_bit + byte * 8 + bit)) > 0)
                value |= 1u << bit;
        }
        char text[4];
        snprintf(text, sizeof(text), " %02x", value);
        line += text;
    }
    return line + "\n";
}

void writeDescription(std::ostream& out, const InputRecording& recording) {
    const std::map<uint16_t, std::set<uint16_t>> codes = codesOf(recording);
    std::set<uint16_t> types = {EV_SYN};
    for (const auto& entry : codes) types.insert(entry.first);
    out << "# EVEMU 1.3\n"
        << "# Input device name: \"" << recording.device_name << "\"\n"
        << "# Input device ID: bus 0x19 vendor 0000 product 0000 version 0000\n"
        << "# Supported events:\n";
    for (uint16_t type : types) {
        out << "#   Event type " << type << " (" << typeName(type) << ")\n";
        const std::set<uint16_t> type_codes =
            type == EV_SYN ? std::set<uint16_t>{SYN_REPORT, SYN_CONFIG, SYN_MT_REPORT, SYN_DROPPED}
                           : codes.at(type);
        for (uint16_t code : type_codes) {
            out << "#     Event code " << code << " (" << codeName(type, code) << ")\n";
            const auto axis = recording.axes.find(code);
            if (type != EV_ABS || axis == recording.axes.end()) continue;
            const AbsAxis& a = axis->second;
            out << "#       Value      " << a.value << "\n#       Min        " << a.minimum
                << "\n#       Max        " << a.maximum << "\n#       Fuzz       " << a.fuzz
                << "\n#       Flat       " << a.flat << "\n#       Resolution " << a.resolution
                << "\n";
        }
    }
    out << "# Properties:\n"
        << "# Recorded by sensors-bio-sim from its simulated kernel\n"
        << "N: " << recording.device_name << "\n"
        << "I: 0019 0000 0000 0000\n"
        << maskLine("P:", {}, 0) << maskLine("B: 00", types, 0);
    for (uint16_t type : types) {
        if (type == EV_SYN) continue;
        char key[8];
        snprintf(key, sizeof(key), "B: %02x", type);
        const std::set<uint16_t>& type_codes = codes.at(type);
        const uint16_t last = *type_codes.rbegin();
        for (uint16_t first = 0; first <= last; first = static_cast<uint16_t>(first + 64))
            out << maskLine(key, type_codes, first);
    }
    for (const auto& axis : recording.axes) {
        char line[96];
        const AbsAxis& a = axis.second;
        snprintf(line, sizeof(line), "A: %02x %d %d %d %d %d\n", axis.first, a.minimum, a.maximum,
                 a.fuzz, a.flat, a.resolution);
        out << line;
    }
}

}  // namespace

double commonOrigin(const std::vector<const InputRecording*>& recordings) {
    double origin = -1.0;
    for (const InputRecording* recording : recordings) {
        const double first = recording->frames.front().seconds;
        if (recording->timed && (origin < 0 || first < origin)) origin = first;
    }
    return origin;
}

void writeEvemu(std::ostream& out, const InputRecording& recording, double origin_seconds) {
    writeDescription(out, recording);
    out << "################################\n"
        << "#      Waiting for events      #\n"
        << "################################\n";
    const double first = origin_seconds >= 0 || recording.frames.empty()
                             ? std::max(origin_seconds, 0.0)
                             : recording.frames[0].seconds;
    double last_sync = recording.frames.empty() ? first : recording.frames[0].seconds;
    char line[160];
    for (const InputRecording::Frame& frame : recording.frames) {
        const long long micros = llround(std::max(0.0, frame.seconds - first) * 1e6);
        const unsigned long whole = static_cast<unsigned long>(micros / 1000000);
        const unsigned usec = static_cast<unsigned>(micros % 1000000);
        for (const Event& event : frame.events) {
            if (event.type == EV_SYN) {
                snprintf(line, sizeof(line),
                         "E: %lu.%06u %04x %04x %04d\t# ------------ SYN_REPORT (%d) "
                         "---------- %+ldms\n",
                         whole, usec, event.type, event.code, event.value, event.code,
                         lround((frame.seconds - last_sync) * 1000));
                last_sync = frame.seconds;
            } else {
                snprintf(line, sizeof(line), "E: %lu.%06u %04x %04x %04d\t# %s / %-20s %d\n", whole,
                         usec, event.type, event.code, event.value, typeName(event.type),
                         codeName(event.type, event.code).c_str(), event.value);
            }
            out << line;
        }
    }
}

RecordingPlayer::RecordingPlayer(InputDevice& device, const InputRecording& recording,
                                 double origin_seconds, std::function<double()> period_seconds)
    : device(device),
      recording(recording),
      origin(origin_seconds >= 0 || recording.frames.empty() ? std::max(origin_seconds, 0.0)
                                                             : recording.frames[0].seconds),
      period_seconds(std::move(period_seconds)) {
    begin();
}

RecordingPlayer::RecordingPlayer(InputDevice& device, const InputRecording& recording,
                                 std::shared_ptr<FrameQueue> queue, double origin_seconds,
                                 std::function<double()> period_seconds)
    : device(device),
      recording(recording),
      origin(std::max(origin_seconds, 0.0)),
      period_seconds(std::move(period_seconds)),
      queue(std::move(queue)) {
    begin();
}

void RecordingPlayer::begin() {
    // The axes' values when the recording began, against which the input
    // core filtered what followed on the phone it was made on.
    for (const auto& axis : recording.axes)
        if (device.declaresAxis(axis.first)) device.setAbs(axis.first, axis.second.value);
    thread = std::thread([this, seat = VirtualClock::take()]() mutable {
        seat.sit();
        run();
    });
}

RecordingPlayer::~RecordingPlayer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (queue) queue->close();
    VirtualClock::Idle idle;
    thread.join();
}

void RecordingPlayer::run() {
    using Clock = std::chrono::steady_clock;
    const auto after = [](double seconds) {
        return std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    const Clock::time_point start = Clock::now();
    Clock::time_point due = start;
    std::unique_lock<std::mutex> lock(mutex);
    InputRecording::Frame live_frame;
    for (size_t i = 0; queue || i < recording.frames.size(); ++i) {
        if (queue) {
            lock.unlock();
            const bool more = queue->pop(&live_frame);
            lock.lock();
            if (!more) break;
        }
        const InputRecording::Frame& frame = queue ? live_frame : recording.frames[i];
        if (recording.timed) {
            due = start + after(frame.seconds - origin);
        } else if (i > 0) {
            due += after(period_seconds ? period_seconds() : 0.0);
        }
        if (clockWaitUntil(wake, lock, due, [this] { return stopping; })) return;
        // Unlocked: a send waits for a slow reader, and the destructor must
        // not wait behind it.
        lock.unlock();
        device.send(frame.events);
        frames_sent.fetch_add(1);
        lock.lock();
    }
    done.store(true);
}

}  // namespace sim

/*
 * Turns evemu text into an EvemuRecording and back, and plays a recording into an InputDevice from
 * a thread of its own. Parsing gathers E: lines into frames closed by EV_SYN. Writing and playing
 * both count from an origin chosen by one rule: zero or more stands as given, a negative one means
 * the first frame's time. The player's owner stops it through a flag guarded by a mutex and reads
 * its progress from atomics.
 */
#include "EvemuReplay.h"

#include <ctype.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

bool fail(std::string* error, int line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// Strips the carriage return too, which getline leaves on lines that end in CRLF.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

// Works on a local recording and moves it to *out at the very end, so a failed parse leaves the
// caller's recording as it was.
bool parseEvemu(std::istream& in, EvemuRecording* out, std::string* error) {
    EvemuRecording recording;
    EvemuRecording::Frame frame{0.0, {}};
    double last_seconds = 0.0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        if (text.compare(0, 2, "N:") == 0) {
            recording.device_name = trimmed(text.substr(2));
            continue;
        }
        if (text.compare(0, 2, "E:") != 0) {
            // The description lines (I:, P:, B:, A:, ...) carry one capital as key.
            if (text.size() < 2 || !isupper(static_cast<unsigned char>(text[0])) ||
                text[1] != ':') {
                return fail(error, number, "not an evemu line: \"" + text + "\"");
            }
            continue;
        }
        // evemu-record explains each event in a trailing comment.
        const std::string event = trimmed(text.substr(0, text.find('#')));
        // long long: a long of 32 bits could not hold what the checks reject.
        unsigned long long sec = 0, fraction = 0;
        // sscanf does not count %n, so five conversions mean a complete event, and a sixth, into
        // tail, betrays text after the value. The digit tests at the stored positions reject
        // blanks and signs that %llu would accept, as in "E: -1.5"; they must follow the count,
        // which shows that the positions were set.
        int sec_start = 0, fraction_start = 0, fraction_end = 0;
        unsigned type = 0, code = 0;
        long long value = 0;
        char tail = 0;
        // evemu writes six fraction digits; fewer are read as a decimal fraction.
        // Seconds stay within 32 bits, so the player's gaps fit its clock.
        if (sscanf(event.c_str(), "E: %n%llu.%n%llu%n %x %x %lld %c", &sec_start, &sec,
                   &fraction_start, &fraction, &fraction_end, &type, &code, &value, &tail) != 5 ||
            !isdigit(static_cast<unsigned char>(event[sec_start])) ||
            !isdigit(static_cast<unsigned char>(event[fraction_start])) || sec > UINT32_MAX ||
            fraction_end - fraction_start > 6 || type > 0xffff || code > 0xffff ||
            value < INT32_MIN || value > INT32_MAX) {
            return fail(error, number, "malformed event \"" + text + "\"");
        }
        // The digit count scales the fraction: "3.25" gives 25 / 10^2 and "3.000025" gives 25 /
        // 10^6.
        const double seconds =
            static_cast<double>(sec) +
            static_cast<double>(fraction) / pow(10.0, fraction_end - fraction_start);
        if (seconds < last_seconds) return fail(error, number, "time runs backwards");
        last_seconds = seconds;
        if (frame.events.empty()) frame.seconds = seconds;
        frame.events.push_back({static_cast<uint16_t>(type), static_cast<uint16_t>(code),
                                static_cast<int32_t>(value)});
        // An EV_SYN closes the frame whatever its code. The emptied event list makes the next
        // event set the frame's time anew.
        if (type == EV_SYN) {
            recording.frames.push_back(frame);
            frame.events.clear();
        }
    }
    if (in.bad()) {
        *error = "read error";
        return false;
    }
    // Events after the last EV_SYN still make a frame, one without a sync.
    if (!frame.events.empty()) recording.frames.push_back(frame);
    if (recording.frames.empty()) {
        *error = "no events (E: lines)";
        return false;
    }
    *out = std::move(recording);
    return true;
}

bool loadEvemu(const std::string& path, EvemuRecording* out, std::string* error) {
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

// The tables are indexed by code, so the two hex strings in kRel hold the places of unnamed codes
// and keep REL_MAX at 15. A code past its table, or of another type, comes out as hex: EV_ABS with
// code 8 gives "0x08".
std::string codeName(uint16_t type, uint16_t code) {
    static const char* const kRel[] = {"REL_X",
                                       "REL_Y",
                                       "REL_Z",
                                       "REL_RX",
                                       "REL_RY",
                                       "REL_RZ",
                                       "REL_HWHEEL",
                                       "REL_DIAL",
                                       "REL_WHEEL",
                                       "REL_MISC",
                                       "REL_RESERVED",
                                       "REL_WHEEL_HI_RES",
                                       "REL_HWHEEL_HI_RES",
                                       "0x0d",
                                       "0x0e",
                                       "REL_MAX"};
    static const char* const kAbs[] = {"ABS_X",  "ABS_Y",  "ABS_Z",        "ABS_RX",
                                       "ABS_RY", "ABS_RZ", "ABS_THROTTLE", "ABS_RUDDER"};
    if (type == EV_REL && code < sizeof(kRel) / sizeof(kRel[0])) return kRel[code];
    if (type == EV_ABS && code < sizeof(kAbs) / sizeof(kAbs[0])) return kAbs[code];
    char text[16];
    snprintf(text, sizeof(text), "0x%02x", code);
    return text;
}

const char* typeName(uint16_t type) {
    switch (type) {
        case EV_SYN:
            return "EV_SYN";
        case EV_REL:
            return "EV_REL";
        case EV_ABS:
            return "EV_ABS";
        default:
            return "EV_?";
    }
}

}  // namespace

void writeEvemu(std::ostream& out, const EvemuRecording& recording, double origin_seconds) {
    out << "# EVEMU 1.3\n"
        << "# Input device name: \"" << recording.device_name << "\"\n"
        << "# Input device ID: bus 0x19 vendor 0000 product 0000 version 0000\n"
        << "# Recorded by sensors-bio-sim from its simulated kernel\n"
        << "N: " << recording.device_name << "\n"
        << "I: 0019 0000 0000 0000\n"
        << "################################\n"
        << "#      Waiting for events      #\n"
        << "################################\n";
    const double first = origin_seconds >= 0 || recording.frames.empty()
                             ? std::max(origin_seconds, 0.0)
                             : recording.frames[0].seconds;
    // Starting from the first frame's time makes its sync print +0ms; with frames at 1.000 and
    // 1.020 seconds, the second prints +20ms.
    double last_sync = recording.frames.empty() ? first : recording.frames[0].seconds;
    char line[160];
    for (const EvemuRecording::Frame& frame : recording.frames) {
        // Rounding to whole microseconds before the split lets a carry reach the seconds:
        // 1.9999997 becomes 2000000 and prints as 2.000000. Frames from before the origin are
        // written at zero.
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
                // Type and code are hex but the value is decimal, as parseEvemu reads them; -3
                // prints as -003.
                snprintf(line, sizeof(line), "E: %lu.%06u %04x %04x %04d\t# %s / %-20s %d\n", whole,
                         usec, event.type, event.code, event.value, typeName(event.type),
                         codeName(event.type, event.code).c_str(), event.value);
            }
            out << line;
        }
    }
}

EvemuPlayer::EvemuPlayer(InputDevice& device, const EvemuRecording& recording,
                         double origin_seconds)
    : device(device),
      recording(recording),
      origin(origin_seconds >= 0 || recording.frames.empty() ? std::max(origin_seconds, 0.0)
                                                             : recording.frames[0].seconds) {
    // Started in the body, when the members run() uses are initialised. The recording is the
    // player's own copy, but the device is a reference and must outlive the player.
    thread = std::thread([this] { run(); });
}

EvemuPlayer::~EvemuPlayer() {
    {
        // Setting the flag under the mutex keeps the notification from falling between run()'s
        // test and its wait. As run() sends with the mutex held, this may wait for a frame on its
        // way out.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void EvemuPlayer::run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    for (const EvemuRecording::Frame& frame : recording.frames) {
        // Each time is measured from start, not from the previous frame, so a late send does not
        // shift the ones after it. With origin 5.0, a frame at 5.25 is due 0.25 seconds after
        // start; one from before the origin is due already.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(frame.seconds - origin));
        // True means the destructor asked for a stop, and the thread ends with done still false;
        // false means the frame's time has come.
        if (wake.wait_until(lock, due, [this] { return stopping; })) return;
        device.send(frame.events);
        frames_sent.fetch_add(1);
    }
    done.store(true);
}

}  // namespace sim

#include "EvemuReplay.h"

#include <ctype.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

bool fail(std::string* error, int line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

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
        unsigned long sec = 0, fraction = 0;
        int sec_start = 0, fraction_start = 0, fraction_end = 0;
        unsigned type = 0, code = 0;
        long value = 0;
        char tail = 0;
        // evemu writes six fraction digits; fewer are read as a decimal fraction.
        // Seconds stay within 32 bits, so the player's gaps fit its clock.
        if (sscanf(text.c_str(), "E: %n%lu.%n%lu%n %x %x %ld %c", &sec_start, &sec,
                   &fraction_start, &fraction, &fraction_end, &type, &code, &value,
                   &tail) != 5 ||
            !isdigit(static_cast<unsigned char>(text[sec_start])) ||
            !isdigit(static_cast<unsigned char>(text[fraction_start])) || sec > UINT32_MAX ||
            fraction_end - fraction_start > 6 || type > 0xffff || code > 0xffff ||
            value < INT32_MIN || value > INT32_MAX) {
            return fail(error, number, "malformed event \"" + text + "\"");
        }
        const double seconds = static_cast<double>(sec) +
                               static_cast<double>(fraction) /
                                   pow(10.0, fraction_end - fraction_start);
        if (seconds < last_seconds) return fail(error, number, "time runs backwards");
        last_seconds = seconds;
        if (frame.events.empty()) frame.seconds = seconds;
        frame.events.push_back({static_cast<uint16_t>(type), static_cast<uint16_t>(code),
                                static_cast<int32_t>(value)});
        if (type == EV_SYN) {
            recording.frames.push_back(frame);
            frame.events.clear();
        }
    }
    if (in.bad()) {
        *error = "read error";
        return false;
    }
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

EvemuPlayer::EvemuPlayer(InputDevice& device, const EvemuRecording& recording)
    : device(device), recording(recording) {
    thread = std::thread([this] { run(); });
}

EvemuPlayer::~EvemuPlayer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void EvemuPlayer::run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const double first = recording.frames.empty() ? 0.0 : recording.frames[0].seconds;
    std::unique_lock<std::mutex> lock(mutex);
    for (const EvemuRecording::Frame& frame : recording.frames) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(frame.seconds - first));
        if (wake.wait_until(lock, due, [this] { return stopping; })) return;
        device.send(frame.events);
        frames_sent.fetch_add(1);
    }
    done.store(true);
}

}  // namespace sim

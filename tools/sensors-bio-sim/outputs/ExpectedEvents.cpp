/*
 * Reads the events of an earlier JSON lines recording back in and compares them with the events a
 * run delivered. loadExpectedEvents() groups values and timestamps by handle in file order,
 * leaving out flush answers and status markers. firstDifference() then checks values and event
 * counts, and firstTimeDifference() checks timestamps. Both work handle by handle, so the order of
 * events between different sensors plays no part. Each returns a description of the first
 * mismatch, or an empty string when it finds none.
 */
#include "tools/sensors-bio-sim/outputs/ExpectedEvents.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "sim/TextInput.h"
#include "tools/sensors-bio-sim/outputs/EventFormat.h"

namespace simulator {

namespace {

// The text after `"key":` in one of this program's JSON lines, whose keys
// never stand inside a string (a quote there is escaped).
bool after(const std::string& line, const char* key, size_t* at) {
    // The opening quote is part of the pattern, so a search for handle does not stop at
    // flushed_handle.
    const std::string pattern = std::string("\"") + key + "\":";
    const size_t found = line.find(pattern);
    if (found == std::string::npos) return false;
    *at = found + pattern.size();
    return true;
}

bool integerAfter(const std::string& line, const char* key, int* out) {
    size_t at = 0;
    if (!after(line, key, &at)) return false;
    char* end = nullptr;
    errno = 0;
    const long value = strtol(line.c_str() + at, &end, 10);
    // strtol stops at the comma or brace after the number, so an end that has not moved means
    // there were no digits. The range test matters where long is wider than int.
    if (errno != 0 || end == line.c_str() + at || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool timestampAfter(const std::string& line, int64_t* out) {
    size_t at = 0;
    if (!after(line, "timestamp", &at)) return false;
    char* end = nullptr;
    errno = 0;
    // Nanoseconds soon outgrow an int: three seconds are already 3000000000.
    const long long value = strtoll(line.c_str() + at, &end, 10);
    if (errno != 0 || end == line.c_str() + at) return false;
    *out = value;
    return true;
}

// "[1.5,null,-2]"; null is how a NaN is written.
bool valuesAfter(const std::string& line, std::vector<float>* out) {
    size_t at = 0;
    if (!after(line, "values", &at) || line.compare(at, 1, "[") != 0) return false;
    const size_t close = line.find(']', at);
    if (close == std::string::npos) return false;
    const std::string list = line.substr(at + 1, close - at - 1);
    // start may equal the list's size so that a trailing comma yields an empty item, which is
    // refused below. For "1.5,null", of size 8, start goes 0, 4, 9 and the loop ends. An empty
    // list gives no values and is accepted.
    for (size_t start = 0; !list.empty() && start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        start = comma + 1;
        if (item == "null") {
            out->push_back(NAN);
            continue;
        }
        char* end = nullptr;
        const float value = strtof(item.c_str(), &end);
        // The whole item has to be a number, so 1.5x is refused.
        if (item.empty() || *end != '\0') return false;
        out->push_back(value);
    }
    return true;
}

std::string shown(const std::vector<float>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + jsonNumber(values[i]);
    return text + "]";
}

// Exact comparison works because the recording has enough digits to restore each finite float. NaN
// never equals itself, so a pair of them is matched explicitly.
bool same(float a, float b) {
    return a == b || (isnan(a) && isnan(b));
}

}  // namespace

bool loadExpectedEvents(const std::string& path, ExpectedEvents* out, std::string* error,
                        ExpectedTimes* times) {
    std::ifstream in(path);
    if (!in) {
        *error = "--expect: cannot read " + path + ": " + strerror(errno);
        return false;
    }
    // Filled locally and moved out at the end, so a file that fails halfway leaves the caller's
    // maps untouched.
    ExpectedEvents events;
    ExpectedTimes stamps;
    sim::BoundedLines lines(in);
    for (std::string line; lines.next(&line);) {
        if (line.empty()) continue;
        const std::string where = path + ":" + std::to_string(lines.number()) + ": ";
        if (line[0] != '{') {
            *error = where + "not a line of --format jsonl: " + sim::excerpt(line);
            return false;
        }
        // Other records of the same format, such as kernel calls, are passed over. rfind() from
        // position 0 tests the prefix without searching the line.
        if (line.rfind("{\"record\":\"event\",", 0) != 0) continue;
        sensors_event_t event{};
        std::vector<float> values;
        size_t what = 0;
        if (!integerAfter(line, "handle", &event.sensor) ||
            !integerAfter(line, "type", &event.type) || !valuesAfter(line, &values)) {
            *error = where + "an event without handle, type or values: " + sim::excerpt(line);
            return false;
        }
        // In an event line, this key is written just for flush answers.
        if (after(line, "what", &what)) continue;
        // The event is filled only for the isStatusMarker() test. The bound is the length of
        // data[]; the stored values keep their full number.
        for (size_t i = 0; i < values.size() && i < 16; ++i) event.data[i] = values[i];
        if (isStatusMarker(event)) continue;
        int64_t timestamp = 0;
        if (times != nullptr && !timestampAfter(line, &timestamp)) {
            *error = where + "an event without a timestamp: " + sim::excerpt(line);
            return false;
        }
        // Both lists grow together, so index i means the same event in each. Without times the
        // stamps are zeros that are thrown away.
        events[event.sensor].push_back(values);
        stamps[event.sensor].push_back(timestamp);
    }
    if (!lines.error().empty()) {
        *error = path + ": " + lines.error();
        return false;
    }
    *out = std::move(events);
    if (times != nullptr) *times = std::move(stamps);
    return true;
}

std::string firstTimeDifference(const ExpectedTimes& expected,
                                const std::map<int, SensorRecord>& delivered) {
    for (const auto& [handle, want] : expected) {
        const auto came = delivered.find(handle);
        if (came == delivered.end()) continue;
        const std::vector<DeliveredEvent>& got = came->second.events;
        // Stops at the shorter list; missing events and sensors that delivered nothing are left to
        // firstDifference().
        for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
            if (want[i] == got[i].timestamp_ns) continue;
            return "handle " + std::to_string(handle) + " (" + came->second.name + ") event " +
                   std::to_string(i + 1) + ": expected timestamp " + std::to_string(want[i]) +
                   ", got " + std::to_string(got[i].timestamp_ns);
        }
    }
    return "";
}

std::string firstDifference(const ExpectedEvents& expected,
                            const std::map<int, SensorRecord>& delivered) {
    // The union of both sides, so a sensor that appears on just one of them is compared too,
    // against an empty list. A name is known only if the sensor delivered events.
    std::map<int, std::string> handles;
    for (const auto& entry : expected) handles[entry.first];
    for (const auto& entry : delivered) {
        if (!entry.second.events.empty()) handles[entry.first] = entry.second.name;
    }
    static const std::vector<std::vector<float>> kNone;
    for (const auto& handle : handles) {
        const auto wanted = expected.find(handle.first);
        const std::vector<std::vector<float>>& want =
            wanted != expected.end() ? wanted->second : kNone;
        const auto came = delivered.find(handle.first);
        static const std::vector<DeliveredEvent> kNoEvents;
        const std::vector<DeliveredEvent>& got =
            came != delivered.end() ? came->second.events : kNoEvents;
        const std::string who = "handle " + std::to_string(handle.first) +
                                (handle.second.empty() ? "" : " (" + handle.second + ")");
        for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
            // At most five values are compared, and no more than the recorded line has: for a grip
            // event that is the single value.
            const size_t count = std::min<size_t>(want[i].size(), 5);
            const std::vector<float> values(got[i].values, got[i].values + count);
            for (size_t v = 0; v < count; ++v) {
                if (!same(want[i][v], values[v]))
                    return who + " event " + std::to_string(i + 1) + ": expected " +
                           shown(want[i]) + ", got " + shown(values);
            }
        }
        // Counts come after values, so a lost event shows up where it went missing if the values
        // differ there. With 1, 2, 3 expected and 1, 3 delivered, the report is event 2, expected
        // [2], got [3]. Equal values throughout the common part leave the counts to tell.
        if (want.size() != got.size())
            return who + ": " + std::to_string(want.size()) + " events expected, " +
                   std::to_string(got.size()) + " came";
    }
    return "";
}

}  // namespace simulator

/*
 * Turns the user's sensor choices into entries of the module's list and works out the sampling
 * period for one of them. The chosen pointers point into that list, which must therefore outlive
 * them.
 */
#include "tools/sensors-bio-sim/service/SensorSelection.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

namespace simulator {

namespace {

constexpr int64_t kOnChangePeriodNs = 100000000;

bool isHandle(const std::string& item, int* handle) {
    // The whole text must be a number: "12" passes, "12a" stops at the "a". Empty text needs its
    // own test, since strtol leaves end on the terminator there too. The upper limit keeps the
    // cast to int in range.
    char* end = nullptr;
    const long value = strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < 0 || value > 1000000) return false;
    *handle = static_cast<int>(value);
    return true;
}

bool sameText(const std::string& item, const char* text) {
    return text != nullptr && strcasecmp(item.c_str(), text) == 0;
}

bool matches(const std::string& item, const sensor_t& sensor) {
    int handle = 0;
    // A numeric item is compared with handles only, even if a sensor's name is the same number.
    if (isHandle(item, &handle)) return handle == sensor.handle;
    if (sameText(item, sensor.name) || sameText(item, sensor.stringType)) return true;
    // For a type such as "android.sensor.heart_rate" this lets "heart_rate" match.
    const char* dot = sensor.stringType ? strrchr(sensor.stringType, '.') : nullptr;
    return dot != nullptr && sameText(item, dot + 1);
}

std::string choices(const sensor_t* list, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (!text.empty()) text += ", ";
        text += std::to_string(list[i].handle) + " (" + list[i].name + ")";
    }
    return text.empty() ? "none" : text;
}

}  // namespace

bool selectSensors(const std::vector<std::string>& wanted, const sensor_t* list, int count,
                   bool each_required, std::vector<const sensor_t*>* chosen, std::string* error) {
    chosen->clear();
    for (const std::string& item : wanted) {
        const sensor_t* found = nullptr;
        // The first match in list order wins, so a type shared by two sensors selects only the
        // earlier one.
        for (int i = 0; i < count && found == nullptr; ++i) {
            if (matches(item, list[i])) found = &list[i];
        }
        if (found == nullptr && !each_required) continue;
        if (found == nullptr) {
            *error = "no sensor \"" + item + "\" in the module's list; choose from " +
                     choices(list, count);
            return false;
        }
        // Compares list entries, not texts, so a handle and a name for the same sensor count once.
        if (std::find(chosen->begin(), chosen->end(), found) == chosen->end())
            chosen->push_back(found);
    }
    return true;
}

int64_t samplingPeriodNs(const sensor_t& sensor, double period_ms, bool clamp) {
    // The delays are in microseconds: 10000 becomes 10000000 ns. Zero or negative values set no
    // limit below.
    const int64_t min_ns = static_cast<int64_t>(sensor.minDelay) * 1000;
    const int64_t max_ns = static_cast<int64_t>(sensor.maxDelay) * 1000;
    int64_t period = kOnChangePeriodNs;
    if (period_ms > 0) {
        period = static_cast<int64_t>(period_ms * 1e6);
    } else if (min_ns > 0) {
        period = min_ns;
    }
    if (!clamp) return period;
    if (min_ns > 0 && period < min_ns) period = min_ns;
    if (max_ns > 0 && period > max_ns) period = max_ns;
    return period;
}

}  // namespace simulator

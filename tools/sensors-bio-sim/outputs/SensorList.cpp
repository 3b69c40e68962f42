/*
 * Renders an array of sensor_t as text in two forms: a table under a title that counts the
 * sensors, or JSON with one object per line. The narrow and the wide table each use one printf
 * format for the headings and another for the rows, so a column changed in one must be changed in
 * the other. Flags, wake-up and reporting mode come from helpers shared by the table and the JSON,
 * which keeps the two in agreement.
 */
#include "tools/sensors-bio-sim/outputs/SensorList.h"

#include <stdio.h>

#include "tools/sensors-bio-sim/outputs/EventFormat.h"
#include "tools/sensors-bio-sim/outputs/TextWidth.h"

namespace simulator {

namespace {

// Bits 1 to 3 of the flags; masked and shifted right by one they give 0 to 7.
constexpr uint32_t kReportingModeMask = 0xE;

// Neither %s nor std::string accepts a null pointer, so a missing string becomes an empty one.
const char* text(const char* value) {
    return value != nullptr ? value : "";
}

std::string flagsText(const sensor_t& sensor) {
    char hex[24];
    // The cast makes the argument match %llx whatever width the flags field has on the platform.
    snprintf(hex, sizeof(hex), "0x%llx", static_cast<unsigned long long>(sensor.flags));
    return hex;
}

bool wakeUp(const sensor_t& sensor) {
    return (sensor.flags & SENSOR_FLAG_WAKE_UP) != 0;
}

}  // namespace

std::string reportingMode(const sensor_t& sensor) {
    // Flags of 0x3 give 0x3 & 0xE = 2, shifted to 1: on-change, with the wake-up bit dropped.
    // Values 3 to 7 all end in the default.
    switch ((sensor.flags & kReportingModeMask) >> 1) {
        case 0:
            return "continuous";
        case 1:
            return "on-change";
        case 2:
            return "one-shot";
        default:
            return "special";
    }
}

namespace {

// What a bring-up reads first, within 100 columns; the wide table has the rest.
std::string narrowRows(const sensor_t* list, int count) {
    std::string out;
    char line[256];
    snprintf(line, sizeof(line), "  %6s  %-24s %-7s %-7s %9s %6s %4s %7s %7s %s\n", "handle",
             "name", "vendor", "type", "max range", "resol.", "mA", "min us", "max us", "mode");
    out += line;
    for (int i = 0; i < count; ++i) {
        const sensor_t& s = list[i];
        // Column widths are minimums, so a long name pushes the later columns right. 0x%05x takes
        // seven characters up to 0xfffff, as wide as its heading.
        snprintf(line, sizeof(line), "  %6d  %-24s %-7s 0x%05x %9.1f %6.2f %4.2f %7d %7lld %s\n",
                 s.handle, text(s.name), text(s.vendor), s.type, static_cast<double>(s.maxRange),
                 static_cast<double>(s.resolution), static_cast<double>(s.power), s.minDelay,
                 static_cast<long long>(s.maxDelay), reportingMode(s).c_str());
        out += line;
    }
    return out;
}

std::string wideRows(const sensor_t* list, int count) {
    std::string out;
    // Larger than the narrow buffer, as a row here also carries the string type and the
    // permission.
    char line[768];
    snprintf(line, sizeof(line),
             "  %6s  %-24s %-8s %4s %-7s %10s %6s %5s %7s %7s %5s %5s %-5s %-10s %-4s  %-36s %s\n",
             "handle", "name", "vendor", "ver", "type", "max range", "resol.", "mA", "min us",
             "max us", "fifoR", "fifoM", "flags", "mode", "wake", "string type", "permission");
    out += line;
    for (int i = 0; i < count; ++i) {
        const sensor_t& s = list[i];
        snprintf(line, sizeof(line),
                 "  %6d  %-24s %-8s %4d 0x%05x %10.1f %6.2f %5.2f %7d %7lld %5u %5u %-5s %-10s "
                 "%-4s  %-36s %s\n",
                 s.handle, text(s.name), text(s.vendor), s.version, s.type,
                 static_cast<double>(s.maxRange), static_cast<double>(s.resolution),
                 static_cast<double>(s.power), s.minDelay, static_cast<long long>(s.maxDelay),
                 s.fifoReservedEventCount, s.fifoMaxEventCount, flagsText(s).c_str(),
                 reportingMode(s).c_str(), wakeUp(s) ? "yes" : "no", text(s.stringType),
                 s.requiredPermission != nullptr ? s.requiredPermission : "(none)");
        out += line;
    }
    return out;
}

}  // namespace

std::string sensorListTable(const std::string& module_path, const sensor_t* list, int count,
                            bool wide) {
    const std::string title = "Sensor list of " + module_path + ": " + std::to_string(count) +
                              " sensor" + (count == 1 ? "" : "s") + "\n";
    // A module path can be long, so the narrow table's title goes through fitColumns; the wide one
    // has no column limit to keep.
    if (wide) return title + wideRows(list, count);
    return fitColumns(title) + narrowRows(list, count);
}

std::string sensorListJsonLines(const sensor_t* list, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const sensor_t& s = list[i];
        // A missing name, vendor or string type is written as an empty string, a missing
        // permission as null. The flags are a hex string, so a reader that keeps numbers as
        // doubles loses no bits.
        out +=
            "{\"record\":\"sensor\",\"handle\":" + std::to_string(s.handle) +
            ",\"name\":" + jsonString(text(s.name)) + ",\"vendor\":" + jsonString(text(s.vendor)) +
            ",\"version\":" + std::to_string(s.version) + ",\"type\":" + std::to_string(s.type) +
            ",\"string_type\":" + jsonString(text(s.stringType)) +
            ",\"max_range\":" + jsonNumber(s.maxRange) +
            ",\"resolution\":" + jsonNumber(s.resolution) + ",\"power_ma\":" + jsonNumber(s.power) +
            ",\"min_delay_us\":" + std::to_string(s.minDelay) +
            ",\"max_delay_us\":" + std::to_string(static_cast<long long>(s.maxDelay)) +
            ",\"fifo_reserved_event_count\":" + std::to_string(s.fifoReservedEventCount) +
            ",\"fifo_max_event_count\":" + std::to_string(s.fifoMaxEventCount) +
            ",\"flags\":" + jsonString(flagsText(s)) +
            ",\"reporting_mode\":" + jsonString(reportingMode(s)) +
            ",\"wake_up\":" + (wakeUp(s) ? "true" : "false") + ",\"required_permission\":" +
            (s.requiredPermission != nullptr ? jsonString(s.requiredPermission) : "null") + "}\n";
    }
    return out;
}

}  // namespace simulator

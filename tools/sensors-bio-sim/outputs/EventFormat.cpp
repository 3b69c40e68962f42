/*
 * Turns sensor events and kernel calls into text for three outputs: JSON lines, CSV rows and the
 * live view. A constant table gives the number of values and their labels for the known sensor
 * types, and the event writers take their value count from it through valueCount(). Event rows and
 * kernel rows share one set of CSV columns, so csvHeader(), csvLine() and kernelCsvLine() have to
 * change together. The functions return strings without a final line break, except liveHeader(),
 * and keep no state between calls.
 */
#include "tools/sensors-bio-sim/outputs/EventFormat.h"

#include <math.h>
#include <stdio.h>
#include <sys/ioctl.h>

#include <linux/input.h>

#include "drivers/base/sensor_constants.h"
#include "sim/EventCodes.h"
#include "sim/MaxHrmDevice.h"

namespace simulator {

namespace {

// Both the room for labels and the number of v columns in the CSV. csvHeader() and csvLine()
// follow it, but the run of commas in kernelCsvLine() is written out for five.
constexpr int kMaxValues = 5;

struct TypeLayout {
    int type;
    int count;
    const char* labels[kMaxValues];
};

// The device-private types of the bio sensors and what their values carry.
constexpr TypeLayout kLayouts[] = {
    {SENSOR_TYPE_BIO, 5, {"ir", "red", "v2", "v3", "v4"}},
    {SENSOR_TYPE_BIO_ALC, 2, {"light", "status"}},
    {SENSOR_TYPE_REAR_PROX_DETECT, 1, {"prox"}},
    {SENSOR_TYPE_HRM_LED_IR, 1, {"ir"}},
    {SENSOR_TYPE_HRM_LED_RED, 1, {"red"}},
    {SENSOR_TYPE_GRIP, 1, {"grip"}},
};

// Null for a type outside the table; callers then fall back to generic labels and all data slots.
const TypeLayout* layoutOf(int type) {
    for (const TypeLayout& layout : kLayouts) {
        if (layout.type == type) return &layout;
    }
    return nullptr;
}

// The flush answer's meta_data shares a union with data[], so the writers test this before they
// read either one.
bool isMeta(const sensors_event_t& event) {
    return event.type == SENSOR_TYPE_META_DATA;
}

std::string number(float value) {
    char text[32];
    snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    return text;
}

}  // namespace

// EventPrinter compares this text between events of a sensor to find changes of state, so a
// different wording, such as a new flicker frequency, counts as a change.
std::string eventState(const sensors_event_t& event) {
    const float* d = event.data;
    switch (event.type) {
        case SENSOR_TYPE_BIO_ALC:
            if (d[0] == AMBIENT_STATUS_MARKER && d[1] == F_ERR_I2C) return "I2C error";
            if (d[0] == AMBIENT_STATUS_MARKER && d[1] == F_ERR_PWELL) return "photo well full";
            if (d[0] == AMBIENT_STATUS_MARKER && d[1] == F_STOP_AMBIENT) return "ambient stopped";
            if (d[0] == AMBIENT_FLICKER_MARKER)
                return d[1] > 0 ? "flicker " + number(d[1]) + " Hz" : "flicker not measured";
            return "";
        case SENSOR_TYPE_REAR_PROX_DETECT:
            return d[0] == PROX_NEAR ? "near" : "far";
        case SENSOR_TYPE_GRIP:
            return d[0] == 0.0f ? "released" : "gripped";
        default:
            return "";
    }
}

int valueCount(int type) {
    const TypeLayout* layout = layoutOf(type);
    // 16 is the length of data[] in sensors_event_t.
    return layout ? layout->count : 16;
}

std::string jsonNumber(float value) {
    return isfinite(value) ? number(value) : "null";
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonLine(const sensors_event_t& event, const std::string& sensor_name) {
    std::string line = "{\"record\":\"event\",\"handle\":" + std::to_string(event.sensor) +
                       ",\"sensor\":" + jsonString(sensor_name) +
                       ",\"type\":" + std::to_string(event.type) +
                       ",\"timestamp\":" + std::to_string(event.timestamp) + ",\"values\":[";
    if (!isMeta(event)) {
        for (int i = 0; i < valueCount(event.type); ++i) {
            if (i > 0) line += ',';
            line += jsonNumber(event.data[i]);
        }
    }
    line += ']';
    if (isMeta(event)) {
        line += ",\"what\":" + std::to_string(event.meta_data.what) +
                ",\"flushed_handle\":" + std::to_string(event.meta_data.sensor);
    }
    return line + "}";
}

// Quoted as RFC 4180 has it when the text holds a separator, a quote or a
// line break; sensor names come from the module.
std::string csvField(const std::string& text) {
    // Otherwise the text is wrapped in quotes and inner quotes are doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csvHeader() {
    std::string header = "record,handle,sensor,type,timestamp";
    for (int i = 0; i < kMaxValues; ++i) header += ",v" + std::to_string(i);
    return header + ",what,flushed_handle,call,path,data";
}

std::string csvLine(const sensors_event_t& event, const std::string& sensor_name) {
    std::string line = "event," + std::to_string(event.sensor) + "," + csvField(sensor_name) + "," +
                       std::to_string(event.type) + "," + std::to_string(event.timestamp);
    const int count = isMeta(event) ? 0 : valueCount(event.type);
    // The loop runs over the columns, not the values, so a short event leaves empty cells and the
    // later columns stay in place. A type outside the table has 16 values, of which the first five
    // fit here.
    for (int i = 0; i < kMaxValues; ++i) {
        line += ',';
        if (i < count) line += number(event.data[i]);
    }
    if (isMeta(event)) {
        line += "," + std::to_string(event.meta_data.what) + "," +
                std::to_string(event.meta_data.sensor);
    } else {
        line += ",,";
    }
    // The empty call, path and data cells that belong to kernel rows.
    return line + ",,,";
}

std::string liveHeader(const std::set<int>& types) {
    if (types.count(SENSOR_TYPE_BIO) == 0) return "";
    return "raw PPG fields: ir, red = the LEDs' sums; v2, v3, v4 = the kernel's REL_Z, REL_RX, "
           "REL_RY\n";
}

std::string liveLine(const sensors_event_t& event, const std::string& sensor_name,
                     int64_t start_ns) {
    char head[96];
    if (isMeta(event)) {
        snprintf(head, sizeof(head), "           [%2d] %-24s flush complete for handle %d",
                 event.sensor, sensor_name.c_str(), event.meta_data.sensor);
        return head;
    }
    // The difference is taken in int64_t before the conversion to double, which keeps large clock
    // values exact. An event 1500000000 ns after the start shows as 1.500 s.
    snprintf(head, sizeof(head), "%9.3f s [%2d] %-24s",
             static_cast<double>(event.timestamp - start_ns) / 1e9, event.sensor,
             sensor_name.c_str());
    std::string line = head;
    const TypeLayout* layout = layoutOf(event.type);
    for (int i = 0; i < valueCount(event.type); ++i) {
        line += ' ';
        line += layout ? layout->labels[i] : "v" + std::to_string(i);
        line += '=' + number(event.data[i]);
    }
    const std::string state = eventState(event);
    if (!state.empty()) line += "  (" + state + ")";
    return line;
}

std::string shownBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\0') {
            out += "\\0";
        } else if (c == '\\') {
            // A backslash is doubled so that a backslash and a 0 in the data cannot be mistaken
            // for a NUL byte.
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ioctlName(unsigned long request) {
    char text[48];
    if (request == sim::MaxHrmDevice::kSamplesRequest) return "MAX_HRM_SAMPLES";
    // The caller's buffer length is part of the request number, in its size field, so type and
    // number are compared and the length is printed.
    if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) == sim::kNameRequest) {
        snprintf(text, sizeof(text), "EVIOCGNAME(%u)", static_cast<unsigned>(_IOC_SIZE(request)));
        return text;
    }
    // Each axis has its own request number, counted up from kAbsInfoRequest, so the axis is the
    // distance from it. The size must be that of input_absinfo as well; a request of another size
    // falls through to the hex form.
    if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) >= sim::kAbsInfoRequest &&
        _IOC_NR(request) < sim::kAbsInfoRequest + ABS_CNT &&
        _IOC_SIZE(request) == sizeof(input_absinfo)) {
        snprintf(text, sizeof(text), "EVIOCGABS(%u)",
                 static_cast<unsigned>(_IOC_NR(request) - sim::kAbsInfoRequest));
        return text;
    }
    snprintf(text, sizeof(text), "0x%08lx", request);
    return text;
}

namespace {

std::string requestHex(unsigned long request) {
    char text[24];
    snprintf(text, sizeof(text), "0x%08lx", request);
    return text;
}

}  // namespace

std::string kernelJsonLine(const KernelCall& call) {
    std::string line =
        "{\"record\":\"kernel\",\"timestamp\":" + std::to_string(call.time_ns) +
        ",\"call\":" + jsonString(call.kind == KernelCall::kWrite ? "write" : "ioctl") +
        ",\"path\":" + jsonString(call.path);
    if (call.kind == KernelCall::kWrite) {
        // The length counts the raw bytes, not the escaped text. The two bytes 1 and NUL are shown
        // as 1\0, which JSON string quoting turns into 1\\0, with length 2.
        line += ",\"bytes\":" + jsonString(shownBytes(call.bytes)) +
                ",\"length\":" + std::to_string(call.bytes.size());
    } else {
        line += ",\"request\":" + jsonString(requestHex(call.request)) +
                ",\"name\":" + jsonString(ioctlName(call.request));
    }
    return line + "}";
}

std::string kernelCsvLine(const KernelCall& call) {
    // Handle, sensor and type stay empty before the timestamp. The eight commas after it step over
    // v0 to v4, what and flushed_handle to reach the call column.
    std::string line = "kernel,,,," + std::to_string(call.time_ns) + ",,,,,,,,";
    if (call.kind == KernelCall::kWrite)
        return line + "write," + csvField(call.path) + "," + csvField(shownBytes(call.bytes));
    return line + "ioctl," + csvField(call.path) + "," + csvField(ioctlName(call.request));
}

std::string kernelLiveLine(const KernelCall& call, int64_t start_ns) {
    char head[48];
    snprintf(head, sizeof(head), "%9.3f s kernel ",
             static_cast<double>(call.time_ns - start_ns) / 1e9);
    if (call.kind == KernelCall::kWrite)
        return head + std::string("write ") + call.path + " \"" + shownBytes(call.bytes) + "\" (" +
               std::to_string(call.bytes.size()) + " bytes)";
    // The number stands beside the name here, as in the JSON line; the CSV row has just the name.
    return head + std::string("ioctl ") + call.path + " " + ioctlName(call.request) + " " +
           requestHex(call.request);
}

}  // namespace simulator

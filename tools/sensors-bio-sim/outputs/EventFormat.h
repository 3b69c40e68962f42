// How one sensors_event_t is written out: a line of the live view, a CSV
// row or a JSON object per line.
#pragma once

#include <stdint.h>

#include <set>
#include <string>

#include <hardware/sensors.h>

#include "tools/sensors-bio-sim/phone/KernelCall.h"

namespace simulator {

// The meaningful values of an event of this sensor type (the rest of data[]
// is zero); every data[] slot for a type this program does not know.
int valueCount(int type);

// What the values stand for when they encode a state rather than a level
// (ambient status pairs, near/far, gripped/released); empty otherwise.
std::string eventState(const sensors_event_t& event);

// {"record":"event","handle":3,"sensor":"MAX86907","type":65561,"timestamp":123,"values":[...]}
// and, for META_DATA events, "what" and "flushed_handle".
std::string jsonLine(const sensors_event_t& event, const std::string& sensor_name);

std::string csvHeader();
std::string csvField(const std::string& text);
std::string csvLine(const sensors_event_t& event, const std::string& sensor_name);

// Lines before the live view's events that say what the fields of these
// sensor types stand for where their names do not (raw PPG's v2 v3 v4);
// empty for the rest.
std::string liveHeader(const std::set<int>& types);
// Seconds since start_ns, handle, name and the values with their meaning.
std::string liveLine(const sensors_event_t& event, const std::string& sensor_name,
                     int64_t start_ns);

// The bytes as text with every NUL shown as \0 and other unprintable bytes
// as \xNN: "1\0".
std::string shownBytes(const std::string& bytes);
// "EVIOCGABS(9)", "EVIOCGNAME(256)", "MAX_HRM_SAMPLES", or the number in hex.
std::string ioctlName(unsigned long request);
std::string kernelJsonLine(const KernelCall& call);
std::string kernelCsvLine(const KernelCall& call);
std::string kernelLiveLine(const KernelCall& call, int64_t start_ns);

// A float as JSON has it: shortest form that reads back the same, null for
// NaN and infinities.
std::string jsonNumber(float value);
std::string jsonString(const std::string& text);

}  // namespace simulator

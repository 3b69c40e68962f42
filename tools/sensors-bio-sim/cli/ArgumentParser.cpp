/*
 * Turns argv into an Options struct, or into one error message and a usage status. parseArguments
 * builds a table whose rows pair an option's name with a description of its value and a setter
 * bound to one field. It walks the arguments once, looks each up in the table and lets the setter
 * check and store the value. The device named for the next replay is held beside the table until a
 * recording takes it. Rules that span several options run after the walk, so the order on the
 * command line does not matter to them.
 */
#include "tools/sensors-bio-sim/cli/ArgumentParser.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>

#include "drivers/base/kernel_paths.h"
#include "drivers/base/sensor_constants.h"
#include "sim/PpgChip.h"
#include "sim/TextInput.h"

namespace simulator {

namespace {

// Plain decimal digits with an optional fraction: no sign, exponent, hex,
// infinity or blanks, which strtod would take as well.
bool isDecimal(const std::string& text) {
    // Accepts "72", "72.5", "5." and ".5". Empty text, a lone "." and "1.2.3" are refused.
    const size_t digits = text.find_first_not_of("0123456789");
    if (digits == std::string::npos) return !text.empty();
    if (text[digits] != '.' || text.size() == 1) return false;
    return text.find_first_not_of("0123456789", digits + 1) == std::string::npos;
}

// Both bounds are allowed values. *out is written only on success, so a refused text leaves the
// field at its default. A digit string too long for a double becomes infinity and fails the upper
// bound.
bool parseNumber(const std::string& text, double low, double high, double* out) {
    if (!isDecimal(text)) return false;
    const double value = strtod(text.c_str(), nullptr);
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

bool parseInteger(const std::string& text, int low, int high, int* out) {
    double value = 0.0;
    // The test is on the value and not the spelling: "72.0" passes as 72, "72.5" does not. The
    // bounds are ints, so the cast below cannot overflow.
    if (!parseNumber(text, low, high, &value) || value != floor(value)) return false;
    *out = static_cast<int>(value);
    return true;
}

// Empty items are kept for the caller to judge: "3,11" gives "3" and "11", "3," gives "3" and "",
// and empty text gives one empty item.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma the count is huge, and substr cuts it at the end of the text,
        // which yields the last item.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

}  // namespace

bool isLogFilter(const std::string& text) {
    size_t start = 0;
    bool any = false;
    // Ends because start moves to one past the size once the last entry has been cut off.
    while (start <= text.size()) {
        size_t end = text.find_first_of(" \t,", start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        // Neighbouring separators, as in "a:I, *:S", leave empty entries between them, which do
        // not count.
        if (entry.empty()) continue;
        any = true;
        const size_t colon = entry.find(':');
        if (colon == 0) return false;
        // A tag without a priority is accepted.
        if (colon == std::string::npos) continue;
        // Exactly one character may follow the first colon. In "SensorsBio:I" the colon is at 10
        // and the size is 12; "a:IV" and "a:b:I" are too long, and a lower-case priority is not in
        // the set.
        if (entry.size() != colon + 2 || strchr("VDIWEFS", entry[colon + 1]) == nullptr)
            return false;
    }
    // Empty text or separators alone hold no entry and are no filter.
    return any;
}

// The level indexes the array unchecked, so it must be 0 to 2. The default of -1 must not get
// here; main calls this only for levels that are not negative.
const char* debugLevelProperty(int level) {
    static const char* const kValues[] = {DEBUG_LEVEL_LOW, DEBUG_LEVEL_MID, DEBUG_LEVEL_HIGH};
    return kValues[level];
}

// Serves both the value of --replay-device and main's check of the name a recording carries. The
// match is exact.
bool isReplayDevice(const std::string& name) {
    return name == kernel::input::kHrm || name == kernel::input::kGrip ||
           name == kernel::input::kMeta;
}

namespace {

// Sets an option from its value; false when the value is not one it takes.
using Setter = std::function<bool(const std::string&)>;

// One row of the option table. An empty expected text is also what tells parseArguments that the
// option takes no value.
struct Option {
    const char* name;
    // What the value must be; empty for an option without a value.
    std::string expected;
    // Holds pointers or references into the Options being filled, so a row must not outlive them.
    Setter set;
};

// Refuses an empty value, since an empty field stands for "not given" in Options. The field is
// overwritten before the test, so the options count only after kRun.
Setter text(std::string* field) {
    return [field](const std::string& v) {
        *field = v;
        return !v.empty();
    };
}

Setter number(double low, double high, double* field) {
    return [=](const std::string& v) { return parseNumber(v, low, high, field); };
}

// parseNumber's lower bound lets 0 through, so the stored value is tested again. The field is read
// only after a successful parse.
Setter positiveNumber(double high, double* field) {
    return [=](const std::string& v) { return parseNumber(v, 0, high, field) && *field > 0; };
}

Setter integer(int low, int high, int* field) {
    return [=](const std::string& v) { return parseInteger(v, low, high, field); };
}

// The string handed in is ignored. The value to store is a parameter because --no-clamp switches
// its field off while the other flags switch theirs on.
Setter flag(bool* field, bool value) {
    return [=](const std::string&) {
        *field = value;
        return true;
    };
}

// Replaces the default list as a whole. An empty item, as in "3,,11", refuses it; whether the
// module has such a sensor is not checked here.
bool parseSensorList(const std::string& v, std::vector<std::string>* sensors) {
    *sensors = splitList(v);
    for (const std::string& item : *sensors) {
        if (item.empty()) return false;
    }
    return true;
}

bool parseFormat(const std::string& v, OutputFormat* format) {
    const struct {
        const char* name;
        OutputFormat format;
    } kFormats[] = {{"live", OutputFormat::kLive},
                    {"csv", OutputFormat::kCsv},
                    {"jsonl", OutputFormat::kJsonl}};
    for (const auto& known : kFormats) {
        if (v == known.name) {
            *format = known.format;
            return true;
        }
    }
    return false;
}

// "max" is stored as 0, which lies outside the range of typed numbers, so --speed 0 is refused and
// cannot be taken for it.
bool parseSpeed(const std::string& v, int* speed) {
    if (v == "max") {
        *speed = kMaxSpeed;
        return true;
    }
    return parseInteger(v, 1, 1000, speed);
}

// The setters write straight into o and *next_replay_device, so both must outlive the table. The
// expected texts complete the messages "... needs" and "... expected", and must be changed
// together with the bounds beside them.
std::vector<Option> optionTable(Options& o, std::string* next_replay_device) {
    return {
        {"--module", "a path", text(&o.module_path)},
        // Names are compared as the module compares the kernel's name file:
        // exactly, so max86907 is no MAX86907.
        {"--chip", "one of " + sim::PpgChip::names() + " (as sysfs spells it), or none",
         [&o](const std::string& v) {
             o.chip = v;
             return v == kNoChip || sim::PpgChip::find(v) != nullptr;
         }},
        {"--heart-rate", "beats per minute from 30 to 220", number(30, 220, &o.heart_rate_bpm)},
        {"--flicker-hz", "a whole frequency from 0 to 511", integer(0, 511, &o.flicker_hz)},
        {"--debug-level", "0, 1 or 2", integer(0, 2, &o.debug_level)},
        {"--list", "", flag(&o.list_only, true)},
        {"--sensors", "a comma-separated list of handles or names",
         [&o](const std::string& v) {
             o.sensors_named = true;
             return parseSensorList(v, &o.sensors);
         }},
        {"--period-ms", "milliseconds from 1 to 10000", number(1, 10000, &o.period_ms)},
        {"--max-latency-ms", "milliseconds from 0 to 100000", number(0, 100000, &o.max_latency_ms)},
        {"--no-clamp", "", flag(&o.clamp_period, false)},
        {"--flush-every", "seconds above 0", positiveNumber(kMaxRunSeconds, &o.flush_every_s)},
        {"--stall", "whole milliseconds from 1 to 999", integer(1, 999, &o.stall_ms)},
        {"--duration", "seconds above 0 and at most " + sim::shownNumber(kMaxRunSeconds),
         [&o](const std::string& v) {
             o.duration_given = true;
             return parseNumber(v, 0, kMaxRunSeconds, &o.duration_s) && o.duration_s > 0;
         }},
        {"--format", "live, csv or jsonl",
         [&o](const std::string& v) { return parseFormat(v, &o.format); }},
        {"--lines-per-second", "a whole number from 0 to 1000",
         integer(0, 1000, &o.lines_per_second)},
        {"--wide", "", flag(&o.wide, true)},
        {"--trace-kernel", "", flag(&o.trace_kernel, true)},
        {"--log", "a file or -", text(&o.log_path)},
        {"--log-tags", "a filter such as 'SensorsBio:I *:S'",
         [&o](const std::string& v) {
             o.log_tags = v;
             return isLogFilter(v);
         }},
        {"--summary-json", "a file", text(&o.summary_json_path)},
        {"--plot", "a file", text(&o.plot_path)},
        {"--check", "", flag(&o.check, true)},
        {"--record", "a file", text(&o.record_path)},
        {"--record-format", "evemu or getevent",
         [&o](const std::string& v) {
             // Any text but "getevent" is stored as evemu first; the return value then refuses
             // what is neither.
             o.record_format = v == "getevent" ? RecordFormat::kGetevent : RecordFormat::kEvemu;
             return v == "evemu" || v == "getevent";
         }},
        {"--expect", "a file of --format jsonl", text(&o.expect_path)},
        {"--scenario", "a file", text(&o.scenario_path)},
        {"--replay", "a file",
         [&o, next_replay_device](const std::string& v) {
             // The waiting device is copied before it is cleared, so it goes to this recording
             // alone and the next --replay starts without one.
             o.replays.push_back({v, *next_replay_device});
             next_replay_device->clear();
             return !v.empty();
         }},
        {"--replay-device", "hrm_sensor, grip_sensor or meta_event",
         [next_replay_device](const std::string& v) {
             *next_replay_device = v;
             return isReplayDevice(v);
         }},
        {"--capture", "a directory", text(&o.capture_dir)},
        {"--speed", "a whole number from 1 to 1000, or max",
         [&o](const std::string& v) { return parseSpeed(v, &o.speed); }},
        {"--expect-values-only", "", flag(&o.expect_values_only, true)},
    };
}

// Each may be given once, but --replay and --replay-device go per recording.
bool repeatable(const std::string& name) {
    return name == "--replay" || name == "--replay-device";
}

// Why the options given cannot go together (one option has no effect with
// the others), or empty.
std::string withoutEffect(const Options& o, const std::set<std::string>& given) {
    // An option that should work with --list has to be entered here, or it is refused as having no
    // effect.
    static const char* const kListTakes[] = {"--list", "--module",   "--chip", "--format",
                                             "--log",  "--log-tags", "--wide", "--debug-level"};
    if (o.list_only) {
        // The set is sorted, so the message names the first misfit by alphabet: --list --period-ms
        // 5 --check reports --check.
        for (const std::string& name : given) {
            if (std::find(std::begin(kListTakes), std::end(kListTakes), name) ==
                std::end(kListTakes))
                return name + " has no effect with --list";
        }
        if (o.format == OutputFormat::kCsv) return "--format csv has no effect with --list";
        if (o.wide && o.format == OutputFormat::kJsonl)
            return "--wide has no effect with --list --format jsonl";
    }
    // The tests ask which names were given and not what the fields hold, since --record-format
    // evemu leaves the same value as the default.
    if (given.count("--record-format") && !given.count("--record"))
        return "--record-format has no effect without --record";
    if (given.count("--no-clamp") && !given.count("--period-ms") &&
        !given.count("--max-latency-ms"))
        return "--no-clamp has no effect without --period-ms or --max-latency-ms";
    if (given.count("--expect-values-only") && !given.count("--expect"))
        return "--expect-values-only has no effect without --expect";
    if (given.count("--lines-per-second") && o.format != OutputFormat::kLive)
        return "--lines-per-second has no effect with --format csv or jsonl";
    return "";
}

// The result points into the table, which must stay unchanged while it is used. Names must match
// in full; abbreviations are unknown options.
const Option* findOption(const std::vector<Option>& table, const std::string& name) {
    for (const Option& option : table) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

}  // namespace

ParseResult parseArguments(int argc, char** argv, Options* options, std::string* error) {
    // A --replay-device waiting for the --replay it names.
    std::string next_replay_device;
    const std::vector<Option> table = optionTable(*options, &next_replay_device);
    std::set<std::string> given;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Returns before later arguments are looked at, but a mistake in an earlier one is
        // reported first.
        if (argument == "--help" || argument == "-h") return ParseResult::kHelp;
        if (argument == "--version") return ParseResult::kVersion;
        std::string value;
        bool has_value = false;
        const size_t equals = argument.find('=');
        // Splits at the first "=", so a value may hold more of them: --log=a=b gives "a=b". The
        // value is copied before the name is cut short.
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.resize(equals);
            has_value = true;
        }
        const Option* option = findOption(table, argument);
        if (option == nullptr) {
            *error = "unknown option \"" + argument + "\"";
            return ParseResult::kUsageError;
        }
        if (option->expected.empty() && has_value) {
            *error = argument + " takes no value";
            return ParseResult::kUsageError;
        }
        if (!given.insert(argument).second && !repeatable(argument)) {
            *error = argument + " is given twice; give it once";
            return ParseResult::kUsageError;
        }
        // Must come before the setter, which would overwrite the waiting name.
        if (argument == "--replay-device" && !next_replay_device.empty()) {
            *error = "--replay-device " + next_replay_device + " is followed by another before " +
                     "its --replay; give one before each --replay";
            return ParseResult::kUsageError;
        }
        // The next argument is taken whatever it looks like: --log --wide logs to a file named
        // --wide. With --log= the value counts as given and empty, and the setter refuses it.
        if (!option->expected.empty() && !has_value) {
            if (i + 1 >= argc) {
                *error = argument + " needs " + option->expected;
                return ParseResult::kUsageError;
            }
            value = argv[++i];
        }
        if (!option->set(value)) {
            *error = argument + " \"" + value + "\": expected " + option->expected;
            return ParseResult::kUsageError;
        }
    }
    // Only a --replay clears the name, so one still here had no recording after it.
    if (!next_replay_device.empty()) {
        *error = "--replay-device " + next_replay_device +
                 " names the device of the --replay after it, and none follows";
        return ParseResult::kUsageError;
    }
    *error = withoutEffect(*options, given);
    // On success withoutEffect has left *error empty.
    return error->empty() ? ParseResult::kRun : ParseResult::kUsageError;
}

}  // namespace simulator

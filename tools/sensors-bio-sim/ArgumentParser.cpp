#include "ArgumentParser.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>

namespace simulator {

namespace {

const char kUsage[] =
    "Usage: sensors-bio-sim [OPTION]...\n"
    "Loads sensors.bio.so as Android's hardware-module loader does, puts it on a\n"
    "simulated phone whose kernel drivers behave like the real ones, and streams\n"
    "the sensor events as the sensor service receives them.\n"
    "\n"
    "Module and phone:\n"
    "  --module PATH          module to load (default: sensors.bio.so beside the program)\n"
    "  --chip NAME            PPG chip named in sysfs (default MAX86907); any other\n"
    "                         name gives the grip-only sensor list\n"
    "  --heart-rate BPM       pulse of the simulated PPG signal, 30 to 220 (default 72)\n"
    "  --flicker-hz HZ        flicker of the room light, 0 to 511 (default 100)\n"
    "  --debug-level N        sets ro.debug_level for the module: 0, 1 or 2\n"
    "                         (0x4f4c, 0x494d, 0x4948)\n"
    "\n"
    "Service:\n"
    "  --sensors LIST         comma-separated handles or names to activate (default\n"
    "                         3,11: raw PPG and grip, those the list holds); a name\n"
    "                         is the sensor's name, its string type or the string\n"
    "                         type's last part (bio_alc)\n"
    "  --period-ms MS         sampling period for every sensor, 1 to 10000 (default:\n"
    "                         each sensor's minDelay, 100 ms for sensors without one)\n"
    "  --flush-every SECONDS  request a flush of every active sensor this often\n"
    "  --duration SECONDS     how long to stream (default 5); Ctrl-C ends earlier.\n"
    "                         Ending the run deactivates the sensors and requests\n"
    "                         one more flush, so the polling thread returns\n"
    "\n"
    "Output:\n"
    "  --format FORMAT        live (default), csv or jsonl; with csv and jsonl the\n"
    "                         sensor list and the summary go to standard error\n"
    "  --lines-per-second N   live view: at most N value lines per sensor and second\n"
    "                         (default 10); changes of state (near, gripped, ...)\n"
    "                         and flushes are always shown\n"
    "  Module log lines go to standard error, filtered with ANDROID_LOG_TAGS\n"
    "  (for example ANDROID_LOG_TAGS='*:S' or 'SensorsBio:I *:S').\n"
    "\n"
    "Replay:\n"
    "  --replay FILE          play an evemu recording (E: lines) into an input device\n"
    "                         instead of its synthetic signal, keeping its timing\n"
    "  --replay-device NAME   hrm_sensor, grip_sensor or meta_event (default: the\n"
    "                         recording's N: line)\n"
    "\n"
    "  --help                 show this text\n"
    "\n"
    "The summary lists events per sensor, the measured against the requested rate,\n"
    "the delivery latency from the simulated kernel's write to the event's arrival\n"
    "(median and 99th percentile), flush requests against flush-complete events and\n"
    "the heart rate estimated from the raw PPG stream.\n"
    "Exit status: 0 after a run, 1 when the module fails, 2 for bad arguments.\n";

bool parseNumber(const std::string& text, double low, double high, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !isfinite(value) || value < low || value > high)
        return false;
    *out = value;
    return true;
}

bool parseInteger(const std::string& text, int low, int high, int* out) {
    double value = 0.0;
    if (!parseNumber(text, low, high, &value) || value != floor(value)) return false;
    *out = static_cast<int>(value);
    return true;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

}  // namespace

const char* usageText() { return kUsage; }

const char* debugLevelProperty(int level) {
    static const char* const kValues[] = {"0x4f4c", "0x494d", "0x4948"};
    return kValues[level];
}

bool isReplayDevice(const std::string& name) {
    return name == "hrm_sensor" || name == "grip_sensor" || name == "meta_event";
}

ParseResult parseArguments(int argc, char** argv, Options* options, std::string* error) {
    using Setter = std::function<bool(const std::string&)>;
    struct Option {
        const char* name;
        const char* expected;
        Setter set;
    };
    Options& o = *options;
    const Option table[] = {
        {"--module", "a path", [&](const std::string& v) { o.module_path = v; return !v.empty(); }},
        {"--chip", "a chip name", [&](const std::string& v) { o.chip = v; return true; }},
        {"--heart-rate", "beats per minute from 30 to 220",
         [&](const std::string& v) { return parseNumber(v, 30, 220, &o.heart_rate_bpm); }},
        {"--flicker-hz", "a whole frequency from 0 to 511",
         [&](const std::string& v) { return parseInteger(v, 0, 511, &o.flicker_hz); }},
        {"--debug-level", "0, 1 or 2",
         [&](const std::string& v) { return parseInteger(v, 0, 2, &o.debug_level); }},
        {"--sensors", "a comma-separated list of handles or names",
         [&](const std::string& v) {
             o.sensors = splitList(v);
             o.sensors_named = true;
             for (const std::string& item : o.sensors) {
                 if (item.empty()) return false;
             }
             return true;
         }},
        {"--period-ms", "milliseconds from 1 to 10000",
         [&](const std::string& v) { return parseNumber(v, 1, 10000, &o.period_ms); }},
        {"--flush-every", "seconds above 0",
         [&](const std::string& v) {
             return parseNumber(v, 0, 86400, &o.flush_every_s) && o.flush_every_s > 0;
         }},
        {"--duration", "seconds above 0 and at most 86400",
         [&](const std::string& v) {
             return parseNumber(v, 0, 86400, &o.duration_s) && o.duration_s > 0;
         }},
        {"--format", "live, csv or jsonl",
         [&](const std::string& v) {
             if (v == "live") o.format = OutputFormat::kLive;
             else if (v == "csv") o.format = OutputFormat::kCsv;
             else if (v == "jsonl") o.format = OutputFormat::kJsonl;
             else return false;
             return true;
         }},
        {"--lines-per-second", "a whole number from 0 to 1000",
         [&](const std::string& v) { return parseInteger(v, 0, 1000, &o.lines_per_second); }},
        {"--replay", "a file", [&](const std::string& v) { o.replay_file = v; return !v.empty(); }},
        {"--replay-device", "hrm_sensor, grip_sensor or meta_event",
         [&](const std::string& v) {
             o.replay_device = v;
             return isReplayDevice(v);
         }},
    };

    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") return ParseResult::kHelp;
        std::string value;
        bool has_value = false;
        const size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.resize(equals);
            has_value = true;
        }
        const Option* option = nullptr;
        for (const Option& candidate : table) {
            if (argument == candidate.name) option = &candidate;
        }
        if (option == nullptr) {
            *error = "unknown option \"" + argument + "\"";
            return ParseResult::kUsageError;
        }
        if (!has_value) {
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
    return ParseResult::kRun;
}

}  // namespace simulator

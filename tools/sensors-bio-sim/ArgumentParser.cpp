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
    "  --capture DIR          turns the simulated kernel's hrm_debug switch on and\n"
    "                         lets DIR stand in for /data in a private mount\n"
    "                         namespace, so the module's PPG capture lands in\n"
    "                         DIR/HRM_debug (debug level 1 unless given)\n"
    "  --list                 print the module's sensor list with every field and exit\n"
    "\n"
    "Service:\n"
    "  --sensors LIST         comma-separated handles or names to activate (default\n"
    "                         3,11: raw PPG and grip, those the list holds); a name\n"
    "                         is the sensor's name, its string type or the string\n"
    "                         type's last part (bio_alc)\n"
    "  --period-ms MS         sampling period for every sensor, 1 to 10000 (default:\n"
    "                         each sensor's minDelay, 100 ms for sensors without one),\n"
    "                         kept within the sensor's minDelay and maxDelay as the\n"
    "                         sensor service does\n"
    "  --no-clamp             pass --period-ms to the module as it is\n"
    "  --flush-every SECONDS  request a flush of every active sensor this often\n"
    "  --duration SECONDS     how long to stream (default 5, or until the last replay\n"
    "                         has ended); Ctrl-C, SIGTERM, SIGHUP or a closed\n"
    "                         standard output end earlier. Ending the run\n"
    "                         deactivates the sensors and requests one more flush,\n"
    "                         so the polling thread returns\n"
    "\n"
    "Output:\n"
    "  --format FORMAT        live (default), csv or jsonl; with csv and jsonl the\n"
    "                         sensor list and the summary go to standard error\n"
    "  --lines-per-second N   live view: at most N value lines per sensor and second\n"
    "                         (default 10); changes of state (near, gripped, ...)\n"
    "                         and flushes are always shown\n"
    "  --trace-kernel         add every write the module makes to a sysfs file (path,\n"
    "                         bytes with their NULs, time) and every ioctl to the\n"
    "                         stream: a kernel line, or a kernel record in csv and jsonl\n"
    "  --log FILE             module log lines in logcat's threadtime layout (default\n"
    "                         sensors-bio-sim.log beside the run's other files, or in\n"
    "                         the current directory); - for standard error\n"
    "  --log-tags FILTER      which lines to log, as ANDROID_LOG_TAGS has it (for\n"
    "                         example 'SensorsBio:I *:S'; default every line)\n"
    "  --summary-json FILE    write the summary as one JSON document\n"
    "  --plot FILE            draw the run as one SVG page: raw PPG with its beats,\n"
    "                         ambient light, proximity, grip and flushes\n"
    "  --check                judge the stream by the rules of Android's sensor tests\n"
    "                         and print a table; exit status 3 when a rule fails\n"
    "\n"
    "Record and replay:\n"
    "  --record FILE          write what the simulated kernel sent, with each device's\n"
    "                         description: one evemu recording per input device,\n"
    "                         FILE-hrm_sensor.evemu, ... (a .evemu ending of FILE goes\n"
    "                         after the device name), or with --record-format getevent\n"
    "                         one file FILE for all, as getevent -lt prints them\n"
    "  --record-format FORMAT evemu (default) or getevent\n"
    "  --replay FILE          play a recording into an input device instead of its\n"
    "                         synthetic signal, keeping its timing: evemu's (as\n"
    "                         evemu-record writes it) or Android's getevent output\n"
    "                         (-l and -t optional, several devices in one file;\n"
    "                         records without times go out at the period the module\n"
    "                         asked for); repeat for several files. The phone answers\n"
    "                         the module's flushes itself: recorded answers are not\n"
    "                         played. At most 8000000 records, lines of 4096 bytes,\n"
    "                         3600 s between two records\n"
    "  --replay-device NAME   hrm_sensor, grip_sensor or meta_event for the --replay\n"
    "                         before it (default: the recording's N: or name: line)\n"
    "  --expect FILE          compare the sensor events (handles and values, not\n"
    "                         timestamps) with those of a stored --format jsonl run;\n"
    "                         exit status 4 at the first difference, which is shown\n"
    "  --scenario FILE        drive the synthetic kernel by a timeline (see the manual\n"
    "                         page); default: the scenario of a default run\n"
    "\n"
    "  --version              show the program's version\n"
    "  --help                 show this text\n"
    "\n"
    "The summary lists events per sensor, the measured against the requested rate,\n"
    "the delivery latency from the simulated kernel's write of a sample to the\n"
    "event's arrival (median, 99th percentile and maximum), flush requests against\n"
    "flush-complete events, refused requests, the heart rate estimated from the raw\n"
    "PPG stream and the module's log lines by priority and tag.\n"
    "Exit status: 0 after a run, 1 when the module fails, 2 for bad arguments,\n"
    "3 when --check finds a rule broken, 4 when the events differ from --expect's.\n";

bool parseNumber(const std::string& text, double low, double high, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !isfinite(value) || value < low || value > high) return false;
    *out = value;
    return true;
}

// Goes through parseNumber, so a fraction of zero is accepted: "5.0" gives 5, and "5.5" is
// refused. The bounds are ints, so a value that passed them fits the cast.
bool parseInteger(const std::string& text, int low, int high, int* out) {
    double value = 0.0;
    if (!parseNumber(text, low, high, &value) || value != floor(value)) return false;
    *out = static_cast<int>(value);
    return true;
}

// Keeps empty items, which lets parseSensorList refuse them: "3,,11" gives "3", "" and "11", and
// an empty text gives one empty item.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last item comma is npos, so the count is huge and substr cuts it off at the end
        // of the text.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

}  // namespace

const char* usageText() {
    return kUsage;
}

// SIMULATOR_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
const char* versionText() {
    return "sensors-bio-sim " SIMULATOR_VERSION "\n";
}

// Entries are separated by blanks, tabs or commas, and a run of separators counts as one. A tag
// without a priority passes. Only the form is checked; whether a tag exists is not.
bool isLogFilter(const std::string& text) {
    size_t start = 0;
    bool any = false;
    // After the last entry start becomes size() + 1, which ends the loop. When the text ends in a
    // separator, start equals size() once more and yields an empty entry, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find_first_of(" \t,", start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        any = true;
        const size_t colon = entry.find(':');
        // A priority needs a tag before it, so ":E" is refused.
        if (colon == 0) return false;
        if (colon == std::string::npos) continue;
        // Exactly one character may follow the first colon: "SensorsBio:I" has its colon at 10 and
        // a size of 12, while "a:b:E" is too long. The size has to be tested first, because for
        // "a:" the character read would be the terminating NUL, which strchr finds in any string.
        if (entry.size() != colon + 2 || strchr("VDIWEFS", entry[colon + 1]) == nullptr)
            return false;
    }
    // An empty text, or one of separators alone, holds no entry and is no filter.
    return any;
}

std::string defaultLogPath(const Options& options) {
    for (const std::string* file :
         {&options.summary_json_path, &options.plot_path, &options.record_path}) {
        const size_t slash = file->rfind('/');
        if (!file->empty())
            return (slash == std::string::npos ? "" : file->substr(0, slash + 1)) +
                   "sensors-bio-sim.log";
    }
    return "sensors-bio-sim.log";
}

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
        {"--module", "a path",
         [&](const std::string& v) {
             o.module_path = v;
             return !v.empty();
         }},
        {"--chip", "a chip name",
         [&](const std::string& v) {
             o.chip = v;
             return true;
         }},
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
             o.duration_given = true;
             return parseNumber(v, 0, 86400, &o.duration_s) && o.duration_s > 0;
         }},
        {"--format", "live, csv or jsonl",
         [&](const std::string& v) {
             if (v == "live")
                 o.format = OutputFormat::kLive;
             else if (v == "csv")
                 o.format = OutputFormat::kCsv;
             else if (v == "jsonl")
                 o.format = OutputFormat::kJsonl;
             else
                 return false;
             return true;
         }},
        {"--lines-per-second", "a whole number from 0 to 1000",
         [&](const std::string& v) { return parseInteger(v, 0, 1000, &o.lines_per_second); }},
        {"--replay", "a file",
         [&](const std::string& v) {
             o.replays.push_back({v, ""});
             return !v.empty();
         }},
        {"--replay-device", "hrm_sensor, grip_sensor or meta_event after a --replay",
         [&](const std::string& v) {
             if (o.replays.empty() || !isReplayDevice(v)) return false;
             o.replays.back().device = v;
             return true;
         }},
        {"--log", "a file or -",
         [&](const std::string& v) {
             o.log_path = v;
             return !v.empty();
         }},
        {"--log-tags", "a filter such as 'SensorsBio:I *:S'",
         [&](const std::string& v) {
             o.log_tags = v;
             return isLogFilter(v);
         }},
        {"--record", "a file",
         [&](const std::string& v) {
             o.record_path = v;
             return !v.empty();
         }},
        {"--record-format", "evemu or getevent",
         [&](const std::string& v) {
             o.record_format = v == "getevent" ? RecordFormat::kGetevent : RecordFormat::kEvemu;
             return v == "evemu" || v == "getevent";
         }},
        {"--expect", "a file of --format jsonl",
         [&](const std::string& v) {
             o.expect_path = v;
             return !v.empty();
         }},
        {"--scenario", "a file",
         [&](const std::string& v) {
             o.scenario_path = v;
             return !v.empty();
         }},
        {"--summary-json", "a file",
         [&](const std::string& v) {
             o.summary_json_path = v;
             return !v.empty();
         }},
        {"--plot", "a file",
         [&](const std::string& v) {
             o.plot_path = v;
             return !v.empty();
         }},
        {"--capture", "a directory",
         [&](const std::string& v) {
             o.capture_dir = v;
             return !v.empty();
         }},
    };
    const struct {
        const char* name;
        bool* flag;
    } flags[] = {
        {"--list", &o.list_only},
        {"--trace-kernel", &o.trace_kernel},
        {"--check", &o.check},
    };

    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") return ParseResult::kHelp;
        if (argument == "--version") return ParseResult::kVersion;
        if (argument == "--no-clamp") {
            o.clamp_period = false;
            continue;
        }
        bool is_flag = false;
        for (const auto& flag : flags) {
            if (argument == flag.name) *flag.flag = is_flag = true;
        }
        if (is_flag) continue;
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

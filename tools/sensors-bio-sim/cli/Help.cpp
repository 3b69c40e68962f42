/*
 * Supplies the two texts that main prints for --help and --version. The help is written as one
 * literal with named marks where a limit belongs, and the marks are filled in from the constants
 * when the text is first asked for. The finished string is then kept for the life of the process,
 * and callers get a pointer into it. The version line is put together at compile time and needs no
 * such step.
 */
#include "tools/sensors-bio-sim/cli/Help.h"

#include <string.h>

#include <string>
#include <utility>

#include "drivers/base/sensor_constants.h"
#include "sim/InputRecording.h"
#include "sim/TextInput.h"
#include "tools/sensors-bio-sim/cli/Options.h"

namespace simulator {

namespace {

// Only the names between @ signs are filled in later. Other ranges and defaults are typed by hand
// and must follow the code: "30 to 220" for --heart-rate repeats the bounds in optionTable, and
// "default 72" repeats the initialiser in Options. The same goes for the chip names, which the
// parser's own message takes from PpgChip. A new option needs its lines here as well as its row in
// the table. The DEBUG_LEVEL macros join the text as neighbouring literals, so they must stay
// quoted strings; debugLevelProperty returns the same three, in the same order, for levels 0, 1
// and 2.
const char kUsage[] =
    "Usage: sensors-bio-sim [OPTION]...\n"
    "Loads sensors.bio.so as Android's hardware-module loader does, puts it on a\n"
    "simulated phone whose kernel drivers behave like the real ones, and streams\n"
    "the sensor events as the sensor service receives them.\n"
    "\n"
    "Module and phone:\n"
    "  --module PATH          module to load (default: sensors.bio.so beside the program)\n"
    "  --chip NAME            PPG chip the phone carries, named in sysfs as given\n"
    "                         (default MAX86907): MAX86900, MAX86902, MAX86906,\n"
    "                         MAX86907, MAX86907A, MAX86907B, MAX86907E, MAX86909 or\n"
    "                         ADPD143RI, in capitals, as the module compares it;\n"
    "                         none: a phone that names no chip (no hrm_sensor/name),\n"
    "                         which the module gives the grip sensor alone\n"
    "  --heart-rate BPM       pulse of the simulated PPG signal, 30 to 220 (default 72)\n"
    "  --flicker-hz HZ        flicker of the room light, 0 to 511 (default 100)\n"
    "  --debug-level N        sets ro.debug_level for the module: 0, 1 or 2\n"
    "                         (" DEBUG_LEVEL_LOW ", " DEBUG_LEVEL_MID ", " DEBUG_LEVEL_HIGH
    ")\n"
    "  --capture DIR          turns the simulated kernel's hrm_debug switch on and\n"
    "                         leads the module's paths under /data into DIR (made\n"
    "                         if missing, removed again if the run fails), so its\n"
    "                         PPG capture lands in DIR/HRM_debug (debug level 1\n"
    "                         unless given); needs neither root nor a /data\n"
    "  --list                 print the module's sensor list with every field and\n"
    "                         exit; goes with --module, --chip, --debug-level,\n"
    "                         --log, --log-tags, --wide and --format live or jsonl\n"
    "                         alone (every field with --wide or jsonl)\n"
    "\n"
    "Service:\n"
    "  --sensors LIST         comma-separated handles or names to activate (default\n"
    "                         3,11: raw PPG and grip, those the list holds); a name\n"
    "                         is the sensor's name, its string type or the string\n"
    "                         type's last part (bio_alc)\n"
    "  --period-ms MS         sampling period for every sensor, 1 to 10000 (default:\n"
    "                         each sensor's minDelay, 100 ms for sensors without one),\n"
    "                         kept within the sensor's minDelay and maxDelay as the\n"
    "                         sensor service does, which is said once on standard\n"
    "                         error\n"
    "  --no-clamp             pass --period-ms and --max-latency-ms to the module as\n"
    "                         they are\n"
    "  --max-latency-ms MS    the maximum report latency passed to batch, 0 to\n"
    "                         100000 (default 0: each sample reported at once); 0\n"
    "                         for a sensor without a FIFO, as the sensor service\n"
    "                         does, unless --no-clamp\n"
    "  --flush-every SECONDS  request a flush of every active sensor this often, at\n"
    "                         most @MAX_RUN@\n"
    "  --stall MS             stop polling for MS milliseconds once a second, 1 to\n"
    "                         999, as a stalled system_server does: the kernel's\n"
    "                         buffers overflow and it drops samples, which the\n"
    "                         summary counts with the frames the module discarded\n"
    "  --duration SECONDS     how long to stream, at most @MAX_RUN@ (default 5, or until\n"
    "                         the last replay has ended); Ctrl-C, SIGTERM, SIGHUP\n"
    "                         or a closed standard output end earlier. Ending the\n"
    "                         run deactivates the sensors and requests one more\n"
    "                         flush, so the polling thread returns; the process\n"
    "                         ends within a second of the stop, with the\n"
    "                         simulated phone removed, whatever is still waited for\n"
    "  --speed N              1 (default): the real clock. 2 to 1000 or max: the\n"
    "                         phone keeps a virtual clock, which the module's clocks,\n"
    "                         sleeps and polls follow, N times the real one or as\n"
    "                         fast as the module keeps up; two runs with the same\n"
    "                         inputs then give the same bytes, timestamps included;\n"
    "                         a module call that does not return within 10 s ends\n"
    "                         the run with status 1\n"
    "\n"
    "Output:\n"
    "  --format FORMAT        live (default), csv or jsonl; with csv and jsonl the\n"
    "                         sensor list and the summary go to standard error.\n"
    "                         The raw PPG's ir and red are the LEDs' sums; v2, v3\n"
    "                         and v4 are the kernel's REL_Z, REL_RX and REL_RY values\n"
    "                         as the module passes them on (on the simulated phone v2\n"
    "                         is the room light between LED pulses, v3 and v4 are 0)\n"
    "  --wide                 the sensor list, the summary and the check table a line\n"
    "                         per row however long, every field of the list shown;\n"
    "                         without it they fit 100 columns, the list with its\n"
    "                         first fields (no version, FIFO counts, flags, wake-up,\n"
    "                         string type or permission)\n"
    "  --lines-per-second N   live view only: at most N value lines per sensor and second\n"
    "                         (default 10); changes of state (near, gripped, ...)\n"
    "                         and flushes are always shown\n"
    "  --trace-kernel         add every write the module makes to a sysfs file (path,\n"
    "                         bytes with their NULs, time) and every ioctl to the\n"
    "                         stream: a kernel line, or a kernel record in csv and jsonl\n"
    "  --log FILE             module log lines in logcat's threadtime layout; - for\n"
    "                         standard error. Default, wherever the run starts:\n"
    "                         $XDG_STATE_HOME/sensors-bio-sim.log, or\n"
    "                         ~/.local/state/sensors-bio-sim.log without it, which\n"
    "                         runs share: each adds its lines, whole, under a lock\n"
    "  --log-tags FILTER      which lines to log, as ANDROID_LOG_TAGS has it (for\n"
    "                         example 'SensorsBio:I *:S'; default every line)\n"
    "  --summary-json FILE    write the summary as one JSON document\n"
    "  --plot FILE            draw the run as one SVG page: a header with the chip,\n"
    "                         periods and latency, a panel per active sensor with\n"
    "                         value axes (raw PPG in ADC counts with its beats, LED\n"
    "                         IR and RED, ambient light, proximity, grip) and flushes\n"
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
    "                         asked for); repeat for several files. FILE may be - for\n"
    "                         standard input, a FIFO or a pipe: it plays as it\n"
    "                         comes, each record at its time from the stream's\n"
    "                         first one (at once when it comes later). The phone\n"
    "                         answers the module's flushes itself: recorded answers\n"
    "                         are not played.\n"
    "                         At most @MAX_RECORDS@ records, lines of @MAX_LINE@ bytes,\n"
    "                         @MAX_GAP@ s between two records\n"
    "  --replay-device NAME   hrm_sensor, grip_sensor or meta_event for the --replay\n"
    "                         after it, when the recording names another device\n"
    "                         (default: the recording's N: or name: line)\n"
    "  --expect FILE          compare the sensor events (handles and values, not\n"
    "                         timestamps) with those of a stored --format jsonl run;\n"
    "                         exit status 4 at the first difference, which is shown;\n"
    "                         under --speed other than 1 the timestamps too (at the\n"
    "                         real clock only a replay repeats its values exactly)\n"
    "  --expect-values-only   compare no timestamps under --speed other than 1\n"
    "  --scenario FILE        drive the synthetic kernel by a timeline (see the manual\n"
    "                         page); default: the scenario of a default run. Each\n"
    "                         bad line is named as FILE:LINE, up to 20\n"
    "\n"
    "  --version              show the program's version\n"
    "  --help                 show this text\n"
    "\n"
    "Numbers are decimal. Each option is given once (--replay and --replay-device\n"
    "once per recording, the device first); an option that has no effect with the\n"
    "others given is refused, as is an output that cannot be written, before the\n"
    "run starts.\n"
    "\n"
    "The summary lists events per sensor, the measured against the requested rate,\n"
    "the delivery latency from the simulated kernel's write of a sample to the\n"
    "event's arrival (median, 99th percentile and maximum; mostly umockdev's read\n"
    "emulation, not the module), flush requests against flush-complete events,\n"
    "the samples the kernel dropped and the frames the module discarded per input\n"
    "device, refused requests, the heart rate estimated from the raw PPG stream and the\n"
    "module's log lines by priority and tag, its \"readEvents nb = 0\" lines apart.\n"
    "Exit status: 0 after a run, 1 when the module fails or an output (standard\n"
    "output or the log included) could not be written, 2 for bad arguments or an\n"
    "output that names an input or another output, 3 when --check finds a rule\n"
    "broken, 4 when the events differ from --expect's; a run stopped by SIGINT,\n"
    "SIGTERM or SIGHUP ends by that signal (130, 143, 129) after its summary.\n";

}  // namespace

// The text is built by a lambda that initialises a static local, so the work is done once, on the
// first call, and a run that never asks for help does not pay for it. The language makes that
// initialisation safe against concurrent first calls. Later calls return the same pointer. The
// caller must neither free it nor write through it.
const char* usageText() {
    // The limits come from the checks that hold them.
    static const std::string text = [] {
        // Works on a copy, because the literal is constant and a number is rarely as long as the
        // mark it replaces. Text after a mark on the same line therefore shifts, which matters
        // when lining up columns in kUsage.
        std::string usage = kUsage;
        // Each pair is a mark and the number shown for it. kMaxRunSeconds is the bound optionTable
        // sets for --duration and --flush-every, and kMaxGapSeconds is the one main holds the
        // start of each recording to, so changing a constant changes both the check and the help.
        // These two go through shownNumber, as they do in the error messages, so a limit reads the
        // same in both places; std::to_string would print a double with six decimals, 86400 as
        // "86400.000000".
        const std::pair<const char*, std::string> limits[] = {
            {"@MAX_RUN@", sim::shownNumber(kMaxRunSeconds)},
            {"@MAX_RECORDS@", std::to_string(sim::kMaxRecords)},
            {"@MAX_LINE@", std::to_string(sim::kMaxLineBytes)},
            {"@MAX_GAP@", sim::shownNumber(sim::kMaxGapSeconds)},
        };
        // The order of the pairs does not matter: the marks differ, each is closed by its own @,
        // and the numbers put in contain no mark. A mark in kUsage without a pair here would be
        // printed as it stands, while a pair whose mark is not in the text does nothing.
        for (const auto& limit : limits) {
            // Replaces every occurrence and not just the first, since @MAX_RUN@ stands under both
            // --flush-every and --duration. For that mark the search succeeds twice and the third
            // one returns npos, which ends the loop. Each search starts again at the beginning of
            // the text; this ends only because a replacement never contains the mark it replaces.
            // The length removed is the mark's, not the number's, so both @ signs go with it.
            for (size_t at; (at = usage.find(limit.first)) != std::string::npos;)
                usage.replace(at, strlen(limit.first), limit.second);
        }
        // Becomes the static string above; the array of limits is needed only during the build and
        // goes away with the lambda's frame.
        return usage;
    }();
    // The pointer stays good after the return because the string is static and const: nothing can
    // change it and so move its buffer. With an ordinary local string it would dangle as soon as
    // the function returned.
    return text.c_str();
}

// Returns a literal, so the pointer is valid for the whole run and there is nothing to release.
// Unlike the help text it holds no mark to fill in.
const char* versionText() {
    // The three pieces are joined by the compiler, so SIMULATOR_VERSION has to expand to a quoted
    // string; a bare number or word would not compile. The line break is part of the text because
    // main prints it with fputs, which adds none.
    return "sensors-bio-sim " SIMULATOR_VERSION "\n";
}

}  // namespace simulator

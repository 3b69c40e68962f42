// The simulator's service-side pieces: its command line, the choice of
// sensors, the output formats and the figures of the summary.
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include <android/log.h>
#include <gtest/gtest.h>

#include "drivers/base/sensor_constants.h"
#include "platform/log_sink.h"

#include "drivers/base/sensor_constants.h"
#include "sim/PpgSignal.h"
#include "tests/simulator/JsonLine.h"
#include "tools/sensors-bio-sim/cli/ArgumentParser.h"
#include "tools/sensors-bio-sim/cli/Help.h"
#include "tools/sensors-bio-sim/outputs/EventFormat.h"
#include "tools/sensors-bio-sim/outputs/EventPrinter.h"
#include "tools/sensors-bio-sim/outputs/ExpectedEvents.h"
#include "tools/sensors-bio-sim/measures/HeartRate.h"
#include "tools/sensors-bio-sim/outputs/LogFile.h"
#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/measures/SampleWrites.h"
#include "tools/sensors-bio-sim/outputs/SensorList.h"
#include "tools/sensors-bio-sim/service/SensorSelection.h"
#include "tools/sensors-bio-sim/outputs/SignalPlot.h"
#include "tools/sensors-bio-sim/outputs/StreamCheck.h"
#include "tools/sensors-bio-sim/outputs/SummaryReport.h"

namespace {

using simulator::Options;
using simulator::ParseResult;

// Feeds hand-made input to the simulator's separate pieces and holds their results, text and error
// messages against known ones. Small helpers build the input: command lines, sensor rows, data and
// flush events, a pulse wave and stored runs. hundredHertz fills RunStatistics and SampleWrites
// side by side, and the summary, plot and stream check are then worked out from that pair. JSON
// output is read back through JsonReader, so escaping and structure are tested together with the
// values. The environment variables and the log sink belong to the whole process, so the tests
// that change them put them back.
ParseResult parse(std::vector<std::string> words, Options* options, std::string* error) {
    // The program's name takes the place of argv[0], so the words of a test start at index 1 as
    // they do in main.
    words.insert(words.begin(), "sensors-bio-sim");
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so the vector must not grow or change after
    // this loop. An empty word is fine: &word[0] is then its closing NUL, which is how the cases
    // with an empty value reach the parser.
    for (std::string& word : words) argv.push_back(&word[0]);
    return simulator::parseArguments(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(ArgumentParser, DefaultsStreamRawPpgAndGripForFiveSeconds) {
    Options options;
    std::string error;
    ASSERT_EQ(parse({}, &options, &error), ParseResult::kRun);
    EXPECT_EQ(options.sensors, std::vector<std::string>({"3", "11"}));
    // False while sensors holds the defaults, so they can be told from the same two handles typed
    // by a user.
    EXPECT_FALSE(options.sensors_named);
    EXPECT_EQ(options.chip, "MAX86907");
    EXPECT_EQ(options.heart_rate_bpm, 72.0);
    EXPECT_EQ(options.duration_s, 5.0);
    EXPECT_EQ(options.format, simulator::OutputFormat::kLive);
    // Not one of the levels 0, 1 and 2 that debugLevelProperty maps, so it can stand for an option
    // that was not given.
    EXPECT_EQ(options.debug_level, -1);
    EXPECT_TRUE(options.clamp_period);
    EXPECT_FALSE(options.duration_given);
    EXPECT_TRUE(options.replays.empty());
    EXPECT_EQ(options.log_path, "");
    // Outside the 1 to 999 that --stall accepts, so 0 can mean that there is no stall.
    EXPECT_EQ(options.stall_ms, 0);
}

// One long command line mixes "--name value" with "--name=value". Its options have to agree with
// each other, because the parser refuses one that has no effect: --no-clamp is here beside
// --period-ms, and --record-format beside --record. A new option belongs in this line if it fits,
// or in a parse of its own further down.
TEST(ArgumentParser, ReadsEveryOptionInBothSpellings) {
    Options options;
    std::string error;
    ASSERT_EQ(parse({"--chip",
                     "ADPD143RI",
                     "--heart-rate=95.5",
                     "--sensors",
                     "bio,Grip Sensor",
                     "--period-ms",
                     "20",
                     "--flush-every=0.5",
                     "--stall",
                     "400",
                     "--duration",
                     "2",
                     "--format",
                     "jsonl",
                     "--replay",
                     "a.evemu",
                     "--replay-device",
                     "grip_sensor",
                     "--replay=b.evemu",
                     "--debug-level",
                     "2",
                     "--flicker-hz",
                     "120",
                     "--module",
                     "/x/sensors.bio.so",
                     "--no-clamp",
                     "--trace-kernel",
                     "--check",
                     "--log",
                     "-",
                     "--log-tags",
                     "SensorsBio:I *:S",
                     "--record",
                     "r.evemu",
                     "--summary-json",
                     "s.json",
                     "--plot",
                     "p.svg",
                     "--capture",
                     "/tmp/d",
                     "--record-format=getevent",
                     "--expect",
                     "run.jsonl",
                     "--scenario",
                     "room.scenario"},
                    &options, &error),
              ParseResult::kRun)
        << error;
    EXPECT_EQ(options.chip, "ADPD143RI");
    EXPECT_EQ(options.heart_rate_bpm, 95.5);
    // Only the comma separates items; the blank inside "Grip Sensor" stays part of the name.
    EXPECT_EQ(options.sensors, std::vector<std::string>({"bio", "Grip Sensor"}));
    EXPECT_TRUE(options.sensors_named);
    EXPECT_EQ(options.period_ms, 20.0);
    EXPECT_EQ(options.flush_every_s, 0.5);
    EXPECT_EQ(options.stall_ms, 400);
    EXPECT_EQ(options.duration_s, 2.0);
    EXPECT_EQ(options.format, simulator::OutputFormat::kJsonl);
    EXPECT_TRUE(options.duration_given);
    // A --replay-device belongs to the --replay before it. The command line has a.evemu, then
    // grip_sensor, then b.evemu, so the second replay is left with an empty device.
    ASSERT_EQ(options.replays.size(), 2u);
    EXPECT_EQ(options.replays[0].file, "a.evemu");
    EXPECT_EQ(options.replays[0].device, "grip_sensor");
    EXPECT_EQ(options.replays[1].file, "b.evemu");
    EXPECT_EQ(options.replays[1].device, "");
    EXPECT_FALSE(options.clamp_period);
    EXPECT_TRUE(options.trace_kernel);
    EXPECT_TRUE(options.check);
    EXPECT_EQ(options.log_path, "-");
    EXPECT_EQ(options.log_tags, "SensorsBio:I *:S");
    EXPECT_EQ(options.record_path, "r.evemu");
    EXPECT_EQ(options.summary_json_path, "s.json");
    EXPECT_EQ(options.plot_path, "p.svg");
    EXPECT_EQ(options.capture_dir, "/tmp/d");
    EXPECT_EQ(options.debug_level, 2);
    EXPECT_EQ(options.flicker_hz, 120);
    EXPECT_EQ(options.module_path, "/x/sensors.bio.so");
    EXPECT_EQ(options.record_format, simulator::RecordFormat::kGetevent);
    EXPECT_EQ(options.expect_path, "run.jsonl");
    EXPECT_EQ(options.scenario_path, "room.scenario");

    // Those that go with none of the above.
    Options live;
    // Needs its own Options and command line, since the long one asks for jsonl and
    // --lines-per-second is refused beside that format. Zero is a valid value here, unlike for
    // --duration or --stall.
    ASSERT_EQ(parse({"--lines-per-second=0"}, &live, &error), ParseResult::kRun) << error;
    EXPECT_EQ(live.lines_per_second, 0);
    Options list;
    // --list refuses the options of a run, such as --duration, --record and --check, but goes with
    // a chip, a log and the jsonl format. The csv format is refused.
    ASSERT_EQ(
        parse({"--list", "--format", "jsonl", "--chip", "ADPD143RI", "--log", "-"}, &list, &error),
        ParseResult::kRun)
        << error;
    EXPECT_TRUE(list.list_only);
}

TEST(ArgumentParser, HelpWinsOverEverythingElse) {
    Options options;
    std::string error;
    EXPECT_EQ(parse({"--duration", "1", "--help"}, &options, &error), ParseResult::kHelp);
    // With both words given, --version stands first and decides the result, so help does not
    // override it.
    EXPECT_EQ(parse({"--version", "--help"}, &options, &error), ParseResult::kVersion);
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(std::string(simulator::versionText()).rfind("sensors-bio-sim 1.", 0), 0u);
    EXPECT_NE(std::string(simulator::usageText()).find("--replay-device"), std::string::npos);
}

// Each case pairs a command line with a part of the message it must cause. The parts quote the
// option, and the bad value where there is one, so a message that fails for another reason does
// not pass. Several cases sit just outside a limit: 1000 for a stall of at most 999, and 86401 for
// --duration and --flush-every.
TEST(ArgumentParser, RejectsBadInputNamingTheOption) {
    const struct {
        std::vector<std::string> words;
        const char* message_part;
    } cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--duration"}, "--duration needs"},
        {{"--duration", "0"}, "--duration \"0\""},
        {{"--duration", "-1"}, "--duration \"-1\""},
        {{"--duration", "5s"}, "--duration \"5s\""},
        {{"--heart-rate", "abc"}, "--heart-rate \"abc\""},
        {{"--heart-rate", "250"}, "--heart-rate \"250\""},
        {{"--heart-rate", "nan"}, "--heart-rate \"nan\""},
        {{"--flush-every=0"}, "--flush-every \"0\""},
        {{"--stall", "0"}, "--stall \"0\": expected whole milliseconds from 1 to 999"},
        {{"--stall", "1000"}, "--stall \"1000\""},
        {{"--stall", "2.5"}, "--stall \"2.5\""},
        {{"--period-ms", "inf"}, "--period-ms \"inf\""},
        {{"--period-ms", "0.5"}, "--period-ms \"0.5\": expected milliseconds from 1"},
        {{"--debug-level", "3"}, "--debug-level \"3\""},
        {{"--debug-level", "1.5"}, "--debug-level \"1.5\""},
        {{"--flicker-hz", "512"}, "--flicker-hz \"512\""},
        {{"--format", "xml"}, "--format \"xml\""},
        {{"--sensors", "3,,11"}, "--sensors \"3,,11\""},
        {{"--sensors", ""}, "--sensors \"\""},
        {{"--replay", "a", "--replay-device", "hrm"}, "--replay-device \"hrm\""},
        {{"--replay-device", "hrm_sensor"},
         "expected hrm_sensor, grip_sensor or meta_event, once after each --replay"},
        {{"--replay", "a", "--replay-device", "hrm_sensor", "--replay-device", "grip_sensor"},
         "--replay-device \"grip_sensor\": expected"},
        // Decimal, within the documented limits.
        {{"--duration", "0x10"}, "--duration \"0x10\""},
        {{"--duration", "1e2"}, "--duration \"1e2\""},
        {{"--duration", " 5"}, "--duration \" 5\""},
        {{"--duration", "86401"}, "--duration \"86401\": expected seconds above 0 and at most"},
        {{"--flush-every", "86401"}, "--flush-every \"86401\""},
        {{"--flicker-hz", "+5"}, "--flicker-hz \"+5\""},
        {{"--heart-rate", "."}, "--heart-rate \".\""},
        // Given twice, or with no effect beside another.
        {{"--sensors", "3", "--sensors", "11"}, "--sensors is given twice; give it once"},
        {{"--duration", "1", "--duration=2"}, "--duration is given twice"},
        {{"--check=yes"}, "--check takes no value"},
        {{"--list", "--record", "r"}, "--record has no effect with --list"},
        {{"--check", "--list"}, "--check has no effect with --list"},
        {{"--list", "--format", "csv"}, "--format csv has no effect with --list"},
        {{"--list", "--duration", "1"}, "--duration has no effect with --list"},
        {{"--no-clamp"}, "--no-clamp has no effect without --period-ms"},
        {{"--record-format", "getevent"}, "--record-format has no effect without --record"},
        {{"--lines-per-second", "3", "--format", "jsonl"},
         "--lines-per-second has no effect with --format csv or jsonl"},
        {{"--replay="}, "--replay \"\""},
        {{"--log-tags", "SensorsBio:X"}, "--log-tags \"SensorsBio:X\""},
        {{"--log-tags", ":I"}, "--log-tags \":I\""},
        {{"--log-tags", ""}, "--log-tags \"\""},
        {{"--log="}, "--log \"\""},
        {{"--plot"}, "--plot needs a file"},
        {{"--record-format", "json"}, "--record-format \"json\": expected evemu or getevent"},
        {{"--expect="}, "--expect \"\""},
        {{"--scenario"}, "--scenario needs a file"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so neither an option already set nor an earlier message can make
        // the next case pass.
        Options options;
        std::string error;
        EXPECT_EQ(parse(c.words, &options, &error), ParseResult::kUsageError) << c.words[0];
        // Searches for a part only, which leaves the rest of the wording free to change.
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

// Items are split at blanks or commas, and a tag may stand without a priority, as Sensors does.
// The refused forms are among the bad --log-tags values: an unknown priority letter, a missing tag
// and an empty text.
TEST(ArgumentParser, LogFiltersTakeLogcatsSyntax) {
    EXPECT_TRUE(simulator::isLogFilter("*:S"));
    EXPECT_TRUE(simulator::isLogFilter("Sensors SensorsBio:D,*:E"));
}

// One place whatever the other options or the current directory.
TEST(LogFile, DefaultPlaceIsTheUsersStateDirectory) {
    // An absolute XDG_STATE_HOME wins over HOME. Without it the path is built below HOME, and with
    // neither variable the result is an empty string rather than a path relative to the current
    // directory.
    const struct {
        const char* state;  // XDG_STATE_HOME, nullptr: unset
        const char* home;
        const char* log;
    } cases[] = {
        {"/s", "/h", "/s/sensors-bio-sim.log"},
        {nullptr, "/h", "/h/.local/state/sensors-bio-sim.log"},
        // XDG ignores a relative one.
        {"relative", "/h", "/h/.local/state/sensors-bio-sim.log"},
        {nullptr, nullptr, ""},
    };
    const char* const kept_state = getenv("XDG_STATE_HOME");
    const char* const kept_home = getenv("HOME");
    // The values are copied because setenv and unsetenv may invalidate what getenv returned. After
    // the loop the two pointers serve only to tell whether a variable was set at all.
    const std::string state_before = kept_state ? kept_state : "";
    const std::string home_before = kept_home ? kept_home : "";
    const auto set = [](const char* name, const char* value) {
        // A null value removes the variable, which is not the same as setting it to an empty
        // string.
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const auto& c : cases) {
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        // EXPECT goes on after a failure, so the lines that restore the environment are still
        // reached. An ASSERT would return from the test here and leave the changed variables to
        // the tests after it.
        EXPECT_EQ(simulator::defaultLogPath(), c.log) << (c.state ? c.state : "unset");
    }
    set("XDG_STATE_HOME", kept_state ? state_before.c_str() : nullptr);
    set("HOME", kept_home ? home_before.c_str() : nullptr);
}

// These are all the levels there are: the parser refuses 3 and 1.5. The comparison is by text, not
// by pointer.
TEST(ArgumentParser, DebugLevelsMapToTheProperty) {
    EXPECT_STREQ(simulator::debugLevelProperty(0), DEBUG_LEVEL_LOW);
    EXPECT_STREQ(simulator::debugLevelProperty(1), DEBUG_LEVEL_MID);
    EXPECT_STREQ(simulator::debugLevelProperty(2), DEBUG_LEVEL_HIGH);
}

// Fields that are not passed stay zero or null, maxDelay among them. The name and string type are
// stored as pointers, not copied, so they must outlive the row; the callers pass string literals.
sensor_t row(const char* name, int handle, const char* string_type, int min_delay, uint64_t flags) {
    sensor_t sensor{};
    sensor.name = name;
    sensor.handle = handle;
    sensor.stringType = string_type;
    sensor.minDelay = min_delay;
    sensor.flags = flags;
    return sensor;
}

// Several tests pick rows by index: 0 is the light sensor with handle 4, 1 the PPG sensor with
// handle 3, and 2 the on-change grip sensor with handle 11 and no minimum delay. Reordering the
// rows, or changing their delays, changes what those tests check.
const sensor_t kList[] = {
    row("Rear Ambient Light", 4, "com.zembrak.sensor.bio_alc", 10000, 0),
    row("MAX86907", 3, "com.zembrak.sensor.bio", 10000, 0),
    row("Grip Sensor", 11, "com.zembrak.sensor.grip", 0, SENSOR_FLAG_ON_CHANGE_MODE),
};

// A wanted item may be a handle, a name in either case, a full string type or the last part of
// one. "bio" must match com.zembrak.sensor.bio alone and not bio_alc, so the last part is compared
// whole. Three items that all mean handle 3 choose it once.
TEST(SensorSelection, MatchesHandlesNamesAndStringTypes) {
    const struct {
        std::vector<std::string> wanted;
        std::vector<int> handles;
    } cases[] = {
        {{"3", "11"}, {3, 11}},        {{"max86907"}, {3}},
        {{"rear ambient light"}, {4}}, {{"com.zembrak.sensor.grip"}, {11}},
        {{"BIO_ALC", "bio"}, {4, 3}},  {{"3", "bio", "MAX86907"}, {3}},
    };
    for (const auto& c : cases) {
        std::vector<const sensor_t*> chosen;
        std::string error;
        ASSERT_TRUE(simulator::selectSensors(c.wanted, kList, 3, true, &chosen, &error)) << error;
        std::vector<int> handles;
        for (const sensor_t* sensor : chosen) handles.push_back(sensor->handle);
        // Vectors compare element by element, so the order counts too: "BIO_ALC" and "bio" have to
        // give 4 before 3.
        EXPECT_EQ(handles, c.handles) << c.wanted[0];
    }
}

TEST(SensorSelection, UnknownItemNamesTheChoices) {
    // None of these may match: a handle the list lacks, a middle part of the string types, a
    // negative number, and the mere beginning of a name.
    for (const char* item : {"5", "zembrak", "-3", "Grip Sens"}) {
        std::vector<const sensor_t*> chosen;
        std::string error;
        // The valid "3" in front does not help: one unknown item makes the whole selection fail.
        EXPECT_FALSE(simulator::selectSensors({"3", item}, kList, 3, true, &chosen, &error))
            << item;
        EXPECT_NE(error.find(std::string("no sensor \"") + item + "\""), std::string::npos);
        // The message offers the sensors there are, each as its handle with the name in brackets.
        EXPECT_NE(error.find("11 (Grip Sensor)"), std::string::npos) << error;
    }
}

TEST(SensorSelection, DefaultsLeaveOutWhatTheListLacks) {
    // A pointer to the third row with a count of 1 makes a list that holds the grip sensor alone.
    const sensor_t* grip_only = &kList[2];
    std::vector<const sensor_t*> chosen;
    std::string error;
    // The false marks the wanted items as defaults. Handle 3 is then dropped without an error,
    // where the same item with true would be refused.
    ASSERT_TRUE(simulator::selectSensors({"3", "11"}, grip_only, 1, false, &chosen, &error));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0]->handle, 11);
}

TEST(SensorSelection, PeriodComesFromTheOptionOrTheSensor) {
    // A period of 0 means that the option was not given, so the sensor's minimum delay is used:
    // 10000 us become 10000000 ns.
    EXPECT_EQ(simulator::samplingPeriodNs(kList[1], 0), 10000000);
    EXPECT_EQ(simulator::samplingPeriodNs(kList[1], 20), 20000000);
    // The grip sensor has a minimum delay of 0, which is no usable period, so 100 ms are used
    // instead.
    EXPECT_EQ(simulator::samplingPeriodNs(kList[2], 0), 100000000);
}

TEST(SensorSelection, PeriodIsKeptWithinTheSensorsDelaysUnlessTold) {
    sensor_t sensor = row("HRMLED IR", 6, "com.zembrak.sensor.hrm_led_ir", 10000, 0);
    // Delays are in microseconds while the option is in milliseconds and the result in
    // nanoseconds. This row therefore allows 10 ms to 200 ms.
    sensor.maxDelay = 200000;
    // With the clamp, 1 ms rises to 10 ms and 500 ms falls to 200 ms, while 50 ms lies between the
    // limits and stays. Without it, 1 and 500 ms go through as they are. A period of 0 takes the
    // minimum delay as before.
    const struct {
        double period_ms;
        bool clamp;
        int64_t expected_ns;
    } cases[] = {
        {1, true, 10000000},    {1, false, 1000000},     {50, true, 50000000},
        {500, true, 200000000}, {500, false, 500000000}, {0, true, 10000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(simulator::samplingPeriodNs(sensor, c.period_ms, c.clamp), c.expected_ns)
            << c.period_ms << (c.clamp ? " clamped" : " raw");
    }
    // On change, no delays: nothing to clamp to.
    EXPECT_EQ(simulator::samplingPeriodNs(kList[2], 5, true), 5000000);
}

// The timestamp is fixed so that whole output lines can be compared; tests that care about time
// overwrite it. Values not given stay zero. The loop does not check the count, so pass no more
// than the 16 floats that data holds.
sensors_event_t dataEvent(int handle, int type, std::initializer_list<float> values) {
    sensors_event_t event{};
    event.version = sizeof(sensors_event_t);
    event.sensor = handle;
    event.type = type;
    event.timestamp = 1234567890123;
    int i = 0;
    for (float value : values) event.data[i++] = value;
    return event;
}

// The flushed handle goes into meta_data.sensor, as Android defines it for this event. The event's
// own sensor and timestamp stay 0, which is why the formats show the handle in a field apart.
sensors_event_t flushComplete(int handle) {
    sensors_event_t event{};
    event.version = META_DATA_VERSION;
    event.type = SENSOR_TYPE_META_DATA;
    event.meta_data.what = META_DATA_FLUSH_COMPLETE;
    event.meta_data.sensor = handle;
    return event;
}

// The number of values written depends on the event's type, not on what data holds: the first case
// passes six floats and the 99 must not appear, since type 0x10019 has five.
TEST(EventFormat, JsonLinesCarryTheValuesOfTheirType) {
    const struct {
        sensors_event_t event;
        std::vector<double> values;
    } cases[] = {
        {dataEvent(3, 0x10019, {160000, 118000, 420, 0, 0, 99}), {160000, 118000, 420, 0, 0}},
        {dataEvent(4, 0x10029, {-2, -5}), {-2, -5}},
        {dataEvent(5, 0x1002C, {-1}), {-1}},
        {dataEvent(11, 0x10018, {5}), {5}},
        {dataEvent(6, 0x10023, {0.5f}), {0.5}},
    };
    for (const auto& c : cases) {
        test::JsonValue json;
        // The quotes in the name have to be escaped for the line to parse, and the reader must
        // give the same name back.
        const std::string line = simulator::jsonLine(c.event, "a \"name\"");
        ASSERT_TRUE(test::JsonReader::parse(line, &json)) << line;
        EXPECT_EQ(json["record"].text, "event");
        EXPECT_EQ(json["handle"].number, c.event.sensor);
        EXPECT_EQ(json["sensor"].text, "a \"name\"");
        EXPECT_EQ(json["type"].number, c.event.type);
        // The reader holds numbers as doubles. This timestamp is far below 2 to the 53rd, so it is
        // represented exactly and can be compared for equality.
        EXPECT_EQ(json["timestamp"].number, 1234567890123.0);
        std::vector<double> values;
        for (const test::JsonValue& item : json["values"].items) values.push_back(item.number);
        EXPECT_EQ(values, c.values) << line;
        // The field belongs to meta events, so its absence tells a reader that this is a sensor's
        // data.
        EXPECT_FALSE(json.has("what"));
    }
}

TEST(EventFormat, JsonMetaEventsNameTheFlushedHandle) {
    test::JsonValue json;
    const std::string line = simulator::jsonLine(flushComplete(7), "META_DATA");
    ASSERT_TRUE(test::JsonReader::parse(line, &json)) << line;
    // Handle and type are both 0 for the meta event itself; the sensor that was flushed is found
    // only under flushed_handle.
    EXPECT_EQ(json["handle"].number, 0);
    EXPECT_EQ(json["type"].number, 0);
    EXPECT_EQ(json["what"].number, 1);
    EXPECT_EQ(json["flushed_handle"].number, 7);
    EXPECT_TRUE(json["values"].items.empty());
}

TEST(EventFormat, JsonHasNoNanOrInfinity) {
    // JSON has no notation for NaN or infinity, and printing them as C does would make the line
    // unreadable for a parser. ExpectedEvents turns the null back into a NaN.
    EXPECT_EQ(simulator::jsonNumber(NAN), "null");
    EXPECT_EQ(simulator::jsonNumber(INFINITY), "null");
    EXPECT_EQ(simulator::jsonNumber(262143.0f), "262143");
    // A raw line feed inside a string would be invalid JSON and would also split the record over
    // two lines.
    EXPECT_EQ(simulator::jsonString("a\nb"), "\"a\\u000ab\"");
}

TEST(EventFormat, CsvRowsMatchTheHeader) {
    // Counts plain commas, so it holds only for rows without a quoted comma. That is why the row
    // with the name Grip, "rear" is compared as a whole and not counted.
    const auto columns = [](const std::string& line) {
        return std::count(line.begin(), line.end(), ',') + 1;
    };
    const long header = columns(simulator::csvHeader());
    const std::string ppg = simulator::csvLine(dataEvent(3, 0x10019, {1, 2, 3, 4, 5}), "MAX86907");
    const std::string meta = simulator::csvLine(flushComplete(11), "META_DATA");
    EXPECT_EQ(columns(ppg), header);
    EXPECT_EQ(columns(meta), header);
    // Fifteen columns: five that describe the event, five for values, two for the flush and three
    // for the kernel call. Those that do not apply stay empty, so the row ends in five commas.
    EXPECT_EQ(ppg, "event,3,MAX86907,65561,1234567890123,1,2,3,4,5,,,,,");
    EXPECT_EQ(meta, "event,0,META_DATA,0,0,,,,,,1,11,,,");
    // A field that holds a comma or a quote is put in quotes, and each quote inside it is doubled.
    EXPECT_EQ(simulator::csvLine(dataEvent(11, 0x10018, {5}), "Grip, \"rear\""),
              "event,11,\"Grip, \"\"rear\"\"\",65560,1234567890123,5,,,,,,,,,");
    // The length is given because a string made from the literal alone would end before the NUL,
    // and the NUL is one of the bytes written.
    const simulator::KernelCall write{42, simulator::KernelCall::kWrite,
                                      "/sys/class/input/event1/device/enable",
                                      std::string("1\0", 2), 0};
    const std::string kernel = simulator::kernelCsvLine(write);
    EXPECT_EQ(columns(kernel), header);
    EXPECT_EQ(kernel, "kernel,,,,42,,,,,,,,write,/sys/class/input/event1/device/enable,1\\0");
}

// What a bring-up engineer holds against the kernel driver: each write's
// bytes, NULs shown, and each ioctl by name.
TEST(EventFormat, KernelCallsShowTheirBytesAndRequests) {
    EXPECT_EQ(simulator::shownBytes(std::string("10000000\0", 9)), "10000000\\0");
    // Four bytes go in: a letter, a backslash, a line feed and 0xff. The backslash is doubled so
    // that a real one cannot be mistaken for the start of an escape such as \0 or \xff.
    EXPECT_EQ(simulator::shownBytes(std::string("a\\\n\xff", 4)), "a\\\\\\x0a\\xff");
    // The number packs the request's parts: 0x18 is the size of 24 bytes, 0x45 the letter E, and
    // 0x49 is 0x40 plus axis 9. In the next one the size 0x4f gives the 79 of EVIOCGNAME.
    EXPECT_EQ(simulator::ioctlName(0x80184549), "EVIOCGABS(9)");
    EXPECT_EQ(simulator::ioctlName(0x804f4506), "EVIOCGNAME(79)");
    EXPECT_EQ(simulator::ioctlName(0x8008FD01), "MAX_HRM_SAMPLES");
    // An unknown request keeps its number, padded to eight hex digits.
    EXPECT_EQ(simulator::ioctlName(0x1234), "0x00001234");

    const simulator::KernelCall write{1000, simulator::KernelCall::kWrite,
                                      "/sys/class/sensors/grip_sensor/grip_flush",
                                      std::string("11\0", 3), 0};
    test::JsonValue json;
    ASSERT_TRUE(test::JsonReader::parse(simulator::kernelJsonLine(write), &json));
    EXPECT_EQ(json["record"].text, "kernel");
    EXPECT_EQ(json["call"].text, "write");
    EXPECT_EQ(json["bytes"].text, "11\\0");
    // The length counts the bytes written, two digits and the NUL, and not the four characters
    // they are shown with.
    EXPECT_EQ(json["length"].number, 3);
    EXPECT_EQ(json["timestamp"].number, 1000);
    const simulator::KernelCall ioctl{3000000, simulator::KernelCall::kIoctl, "/dev/input/event2",
                                      "", 0x80184549};
    test::JsonValue request;
    ASSERT_TRUE(test::JsonReader::parse(simulator::kernelJsonLine(ioctl), &request));
    EXPECT_EQ(request["name"].text, "EVIOCGABS(9)");
    EXPECT_EQ(request["request"].text, "0x80184549");
    // The last argument is the start of the run, and the line shows seconds since then. The write
    // at 1000 ns rounds to 0.000 s; the ioctl at 3000000 ns with a start of 1000000 gives 0.002 s.
    EXPECT_EQ(
        simulator::kernelLiveLine(write, 0),
        "    0.000 s kernel write /sys/class/sensors/grip_sensor/grip_flush \"11\\0\" (3 bytes)");
    EXPECT_EQ(simulator::kernelLiveLine(ioctl, 1000000),
              "    0.002 s kernel ioctl /dev/input/event2 EVIOCGABS(9) 0x80184549");
}

TEST(EventFormat, LiveLinesSpellOutStates) {
    // In type 0x10029 a negative first value marks a status and not a reading. With -2 the second
    // value is an error code; with -1 it is the flicker frequency in hertz, or -2 when there was
    // no measurement.
    const struct {
        sensors_event_t event;
        const char* state;
    } cases[] = {
        {dataEvent(4, 0x10029, {-2, -5}), "(I2C error)"},
        {dataEvent(4, 0x10029, {-2, -4}), "(photo well full)"},
        {dataEvent(4, 0x10029, {-2, -3}), "(ambient stopped)"},
        {dataEvent(4, 0x10029, {-1, 100}), "(flicker 100 Hz)"},
        {dataEvent(4, 0x10029, {-1, -2}), "(flicker not measured)"},
        {dataEvent(5, 0x1002C, {-1}), "(near)"},
        {dataEvent(5, 0x1002C, {-3}), "(far)"},
        {dataEvent(11, 0x10018, {5}), "(gripped)"},
        {dataEvent(11, 0x10018, {0}), "(released)"},
    };
    for (const auto& c : cases) {
        // Taking 1500000000 ns from the event's own time as the start makes each line show 1.500
        // s.
        const std::string line = simulator::liveLine(c.event, "x", c.event.timestamp - 1500000000);
        EXPECT_NE(line.find(c.state), std::string::npos) << line;
        EXPECT_NE(line.find("1.500 s"), std::string::npos) << line;
    }
    // An ordinary reading has no state, and the empty string says so.
    EXPECT_EQ(simulator::eventState(dataEvent(4, 0x10029, {420, 0})), "");
    EXPECT_NE(
        simulator::liveLine(flushComplete(3), "META_DATA", 0).find("flush complete for handle 3"),
        std::string::npos);
}

// The live view with one value line per sensor and second.
TEST(EventPrinter, LiveViewPacesValuesButShowsEachChangeOfState) {
    // open_memstream allocates the buffer itself and sets both variables when the stream is
    // flushed or closed. They may be read only after that, and the buffer has to be freed by the
    // caller.
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        // The inner block ends the printer's life before fclose, so it cannot write to a closed
        // stream. The 1 allows one value line per sensor and second.
        simulator::EventPrinter printer(simulator::OutputFormat::kLive, 1, out);
        printer.begin(0);
        const struct {
            float light, status;
        } samples[] = {{420, 0}, {421, 0}, {-2, -4}, {-2, -4}, {-2, -4}, {422, 0}, {-2, -4}};
        int64_t t = 0;
        for (const auto& sample : samples) {
            sensors_event_t event = dataEvent(4, 0x10029, {sample.light, sample.status});
            event.timestamp = t += 10000000;
            printer.event(event, "light");
        }
        printer.event(flushComplete(4), "META_DATA");
        printer.end();
    }
    // Closing the stream brings text and size up to date, which the string below relies on.
    fclose(out);
    const std::string lines(text, size);
    free(text);
    EXPECT_NE(lines.find("light=420"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("light=421"), std::string::npos) << lines;
    // The return to an ordinary reading is not printed inside the same second; only the beginning
    // of a state breaks the pacing.
    EXPECT_EQ(lines.find("light=422"), std::string::npos) << lines;
    // The saturation is shown when it begins and when it comes back.
    size_t saturated = 0;
    for (size_t at = lines.find("(photo well full)"); at != std::string::npos;
         at = lines.find("(photo well full)", at + 1))
        ++saturated;
    // Samples three and seven begin a saturation, and four and five merely continue the first one,
    // so two lines are expected.
    EXPECT_EQ(saturated, 2u) << lines;
    EXPECT_NE(lines.find("flush complete for handle 4"), std::string::npos) << lines;
}

// Samples the simulator's own PPG signal at an even rate, giving seconds times rate_hz points; 5 s
// at 100 Hz are 500. The times start at 5 s and not at zero, so code that takes the first
// timestamp for the origin would show up.
std::vector<simulator::PpgPoint> pulseWave(double bpm, double seconds, double rate_hz) {
    sim::PpgSignal signal({bpm, "MAX86907", 3});
    std::vector<simulator::PpgPoint> points;
    for (int i = 0; i < static_cast<int>(seconds * rate_hz); ++i) {
        const double t = i / rate_hz;
        points.push_back(
            {static_cast<int64_t>(t * 1e9) + 5000000000, static_cast<float>(signal.irSum(t))});
    }
    return points;
}

TEST(HeartRate, FindsThePulseOfTheSimulatedSignal) {
    // The slowest pulse is the hard one: at 45 bpm five seconds hold fewer than four beats. The
    // same 72 bpm at 50 and at 100 Hz shows that the rate is taken from the timestamps, as the
    // estimator is given nothing else.
    const struct {
        double bpm;
        double rate_hz;
    } cases[] = {{45, 100}, {72, 100}, {72, 50}, {120, 100}, {180, 100}, {220, 100}};
    for (const auto& c : cases) {
        // The estimate may be off by 3 bpm, which leaves room for beat times that fall between two
        // samples.
        const double estimate = simulator::estimateHeartRate(pulseWave(c.bpm, 5.0, c.rate_hz));
        EXPECT_NEAR(estimate, c.bpm, 3.0) << c.bpm << " bpm at " << c.rate_hz << " Hz";
    }
}

TEST(HeartRate, BeatsFallOnePeriodApart) {
    for (double bpm : {50.0, 72.0, 150.0}) {
        const std::vector<simulator::PpgPoint> wave = pulseWave(bpm, 6.0, 100);
        const std::vector<int64_t> beats = simulator::detectBeats(wave, bpm);
        // At 72 bpm a period is about 833 ms, and each gap may differ from it by 15 per cent, or
        // 125 ms.
        const double period_ns = 60e9 / bpm;
        // A beat in every full period of the six seconds, and no more.
        EXPECT_GE(beats.size(), static_cast<size_t>(6.0 * bpm / 60.0) - 1) << bpm;
        // At 72 bpm six seconds hold 7.2 periods, cut to 7, so six to eight beats pass. One either
        // way is allowed because the wave need not start or end on a beat.
        EXPECT_LE(beats.size(), static_cast<size_t>(6.0 * bpm / 60.0) + 1) << bpm;
        // Starts at the second beat because it looks back by one. With no beats at all it would
        // check nothing; the count above catches that.
        for (size_t i = 1; i < beats.size(); ++i)
            EXPECT_NEAR(beats[i] - beats[i - 1], period_ns, 0.15 * period_ns)
                << bpm << " beat " << i;
    }
    // A negative rate is what estimateHeartRate returns for no estimate, so its result can be
    // passed straight on and gives no beats.
    EXPECT_TRUE(simulator::detectBeats(pulseWave(72, 6.0, 100), -1).empty());
}

TEST(HeartRate, TooLittleSignalGivesNoEstimate) {
    EXPECT_LT(simulator::estimateHeartRate({}), 0);
    // Two seconds are too short even for a clear pulse, whereas the five used above are enough.
    EXPECT_LT(simulator::estimateHeartRate(pulseWave(72, 2.0, 100)), 0);
    std::vector<simulator::PpgPoint> flat;
    // Five seconds at 100 Hz, long enough for an estimate, so what is refused here is the missing
    // pulse and not the length.
    for (int i = 0; i < 500; ++i) flat.push_back({i * 10000000LL, 1000.0f});
    EXPECT_LT(simulator::estimateHeartRate(flat), 0);
}

TEST(RunStatistics, PercentilesByNearestRank) {
    std::vector<int64_t> hundred;
    // Filled from 100 down to 1, so the function has to sort before it picks a rank.
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    EXPECT_EQ(simulator::percentiles(hundred).median_ns, 50);
    // With 100 values the nearest rank for 99 per cent is the 99th, whose value is 99. A single
    // value is its own percentile at any rank, and an empty list gives -1, which cannot be
    // mistaken for a duration.
    EXPECT_EQ(simulator::percentiles(hundred).p99_ns, 99);
    EXPECT_EQ(simulator::percentiles(hundred).max_ns, 100);
    EXPECT_EQ(simulator::percentiles({7}).p99_ns, 7);
    EXPECT_EQ(simulator::percentiles({}).median_ns, -1);
}

TEST(RunStatistics, ModuleResultsNameTheirErrno) {
    // A bare -1 is the plain sign of failure and gets no name, although it would equal -EPERM. The
    // other negative results are read as an errno.
    EXPECT_EQ(simulator::moduleResult(-1), "-1");
    EXPECT_EQ(simulator::moduleResult(0), "0");
    EXPECT_EQ(simulator::moduleResult(-22), "-22 (EINVAL: Invalid argument)");
    EXPECT_EQ(simulator::moduleResult(-19), "-19 (ENODEV: No such device)");
}

// Samples at 100 Hz, each written 0.5 ms before it arrives.
void hundredHertz(int events, simulator::RunStatistics* statistics,
                  simulator::SampleWrites* writes) {
    // The row at index 1 has handle 3, which every event and write below must carry to be counted
    // together.
    statistics->addSensor(kList[1], 10000000, 0);
    for (int i = 0; i < events; ++i) {
        sensors_event_t event = dataEvent(3, 0x10019, {static_cast<float>(i)});
        // Sample i is stamped 1 ms + i * 10 ms. The LL makes the product 64 bits wide; as an int
        // it would overflow from sample 215 on, and the plot test asks for 3000.
        event.timestamp = 1000000 + i * 10000000LL;
        // The write comes 0.2 ms before the timestamp and the arrival 0.3 ms after it, so each
        // sample takes 0.5 ms from write to delivery. The stream check's cases rely on these
        // offsets.
        writes->record(3, event.timestamp - 200000);
        statistics->onEvent(event, event.timestamp + 300000);
    }
}

TEST(RunStatistics, SummaryTimesEveryEventAgainstItsWrite) {
    simulator::SampleWrites writes;
    simulator::RunStatistics statistics;
    // 101 events enclose 100 intervals of 10 ms, exactly one second. That is why the rate below is
    // 100.0 and not 101.
    hundredHertz(101, &statistics, &writes);
    statistics.addSensor(kList[2], 100000000, 0);
    // The flush is asked for before its completion arrives; a completion without a request is an
    // error for the stream check.
    statistics.flushRequested(3, 5);
    statistics.onEvent(flushComplete(3), 6);
    statistics.refused("activate", 4, -1);
    const simulator::RunSummary summary = simulator::summarize(statistics, writes, 1.0);
    ASSERT_EQ(summary.sensors.size(), 2u);
    EXPECT_EQ(summary.sensors[0].events, 101);
    EXPECT_DOUBLE_EQ(summary.sensors[0].rate_hz, 100.0);
    EXPECT_EQ(summary.sensors[0].timed, 101);
    EXPECT_EQ(summary.sensors[0].latency.max_ns, 500000);
    // An on-change sensor has no rate to hold it to, though it was added with a period. The 0
    // becomes "on change" in the text and null in the JSON.
    EXPECT_EQ(summary.sensors[1].requested_hz, 0.0);  // on change
    const std::string text = simulator::summaryText(summary);
    EXPECT_NE(text.find("flush: 1 requested, 1 completed"), std::string::npos) << text;
    EXPECT_NE(text.find("on change"), std::string::npos) << text;
    EXPECT_NE(text.find("0.500 ms"), std::string::npos) << text;
    EXPECT_NE(text.find("refused: activate(4), the module returned -1\n"), std::string::npos)
        << text;

    std::string json_text = simulator::summaryJson(summary);
    json_text.pop_back();  // the line feed
    test::JsonValue json;
    ASSERT_TRUE(test::JsonReader::parse(json_text, &json)) << json_text;
    // The statistics count in nanoseconds and the JSON in milliseconds, so 500000 becomes 0.5.
    EXPECT_EQ(json["sensors"].items[0]["latency_ms"]["max"].number, 0.5);
    EXPECT_EQ(json["sensors"].items[1]["requested_hz"].kind, test::JsonValue::kNull);
    EXPECT_EQ(json["flushes"]["completed"].number, 1);
    EXPECT_EQ(json["refusals"].items[0]["result"].number, -1);
    // The result -1 is kept as a number, but it has no errno, as in moduleResult.
    EXPECT_EQ(json["refusals"].items[0]["errno"].kind, test::JsonValue::kNull);
    // The field is left out when no check was made, so a reader can tell that from a check that
    // failed.
    EXPECT_FALSE(json.has("check"));
}

TEST(RunStatistics, SummaryCountsWhatTheKernelAndTheModuleDroppedPerDevice) {
    simulator::RunSummary summary;
    // Each entry holds the device, the samples lost in the kernel and the frames discarded by the
    // module.
    summary.drops = {{"grip_sensor", 0, 0}, {"hrm_sensor", 37, 12}, {"meta_event", 0, 0}};
    const std::string text = simulator::summaryText(summary);
    EXPECT_NE(
        text.find(
            "  hrm_sensor: 37 samples dropped by the kernel, 12 frames discarded by the module\n"),
        std::string::npos)
        << text;
    // The text names only devices that lost something, while the JSON below lists all three, zeros
    // included, so that a script finds every device.
    EXPECT_EQ(text.find("grip_sensor"), std::string::npos) << text;
    std::string json_text = simulator::summaryJson(summary);
    json_text.pop_back();
    test::JsonValue json;
    ASSERT_TRUE(test::JsonReader::parse(json_text, &json)) << json_text;
    ASSERT_EQ(json["drops"].items.size(), 3u);
    EXPECT_EQ(json["drops"].items[1]["device"].text, "hrm_sensor");
    EXPECT_EQ(json["drops"].items[1]["kernel_dropped_samples"].number, 37);
    EXPECT_EQ(json["drops"].items[1]["module_discarded_frames"].number, 12);
    EXPECT_EQ(json["drops"].items[0]["kernel_dropped_samples"].number, 0);

    // With no loss anywhere the text says so in one line, so a clean run does not look like a
    // missing count.
    summary.drops = {{"grip_sensor", 0, 0}, {"hrm_sensor", 0, 0}, {"meta_event", 0, 0}};
    EXPECT_NE(simulator::summaryText(summary).find("  drops: none by the kernel or the module\n"),
              std::string::npos);
}

// The <text> contents of a class in an SVG page, in order.
std::vector<std::string> svgTexts(const std::string& svg, const std::string& kind) {
    std::vector<std::string> texts;
    const std::string mark = "class=\"" + kind + "\">";
    // Moves on by one from each match, so the texts come in page order. Each ends at the next "<",
    // which suits elements that hold plain text only.
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        texts.push_back(svg.substr(start, svg.find('<', start) - start));
    }
    return texts;
}

// Thirty seconds of flushes a second apart: the handles label the first
// marker of each row and the closing flush's, where they change, so no
// label runs into the next; and counts of one are singular.
TEST(SignalPlot, LabelsStayApartAndCountsOfOneAreSingular) {
    simulator::SampleWrites writes;
    simulator::RunStatistics statistics;
    // 3000 samples at 10 ms fill the thirty seconds of the plot, and the light and grip sensors
    // join the PPG sensor that this call adds.
    hundredHertz(3000, &statistics, &writes);
    statistics.addSensor(kList[0], 10000000, 0);
    statistics.addSensor(kList[2], 100000000, 0);
    for (int second = 1; second < 30; ++second) {
        for (int handle : {3, 11}) {
            // Both handles ask at the same moment and are answered 1 ms later, so they share a
            // marker in the row of requests and in the row of completions.
            statistics.flushRequested(handle, second * 1000000000LL);
            statistics.onEvent(flushComplete(handle), second * 1000000000LL + 1000000);
        }
    }
    // Only handle 3 takes part in the closing flush. The change from two handles to one is what
    // earns the last marker its label.
    statistics.flushRequested(3, 30000000000LL);
    statistics.onEvent(flushComplete(3), 30001000000LL);
    // One status report with an I2C error gives the legend its count of one; no flicker is
    // reported, which gives the zero.
    sensors_event_t status = dataEvent(4, 0x10029, {AMBIENT_STATUS_MARKER, F_ERR_I2C});
    status.timestamp = 2000000000;
    statistics.onEvent(status, status.timestamp);
    simulator::RunSummary summary = simulator::summarize(statistics, writes, 30.0);
    summary.chip = "MAX86907";
    const std::string svg = simulator::plotSvg(statistics, {}, 10000, summary, 0);
    // Two labels per row, "3,11" at the first second and "3" at the thirtieth. The markers between
    // carry the same handles as the first and stay without text.
    EXPECT_EQ(svgTexts(svg, "flush"), std::vector<std::string>({"3,11", "3", "3,11", "3"}));
    const std::vector<std::string> legends = svgTexts(svg, "legend");
    // Only one is singular: zero keeps the plural, as in "0 flicker reports".
    for (const char* one : {"1 error", "0 flicker reports"}) {
        EXPECT_NE(std::find(legends.begin(), legends.end(), one), legends.end()) << one;
    }
    EXPECT_EQ(svg.find("1 errors"), std::string::npos);
    // Handles 6, 7 and 5 were never added to the statistics, so the plot has its own list of the
    // sensors there can be and names those that took no part.
    EXPECT_EQ(svgTexts(svg, "inactive"),
              std::vector<std::string>(
                  {"not active in this run: LED IR (6), LED RED (7), rear proximity (5)"}));
}

TEST(SampleWrites, KthEventMeetsKthWriteAndRepeatsStandApart) {
    // In the backlog the pairs are 15 - 10, 25 - 12 and 35 - 14, so the latencies are 5, 13 and
    // 21. In the second case the event at 16 cannot belong to the write at 30; it is counted as
    // unpaired, and that write is kept for the event at 35.
    const struct {
        std::vector<int64_t> arrivals, writes;
        std::vector<int64_t> latencies;
        long unpaired;
    } cases[] = {
        // A backlog: each event still meets its own write.
        {{15, 25, 35}, {10, 12, 14}, {5, 13, 21}, 0},
        // The second event came before any second sample: a repeat.
        {{15, 16, 35}, {10, 30}, {5, 5}, 1},
        // Writes the module has not delivered yet are no fault.
        {{15}, {10, 20, 30}, {5}, 0},
        {{5}, {}, {}, 1},
    };
    for (const auto& c : cases) {
        const simulator::SampleMatch match = simulator::matchSamples(c.arrivals, c.writes);
        EXPECT_EQ(match.latencies_ns, c.latencies);
        EXPECT_EQ(match.unpaired_events, c.unpaired);
    }
    simulator::SampleWrites writes;
    // Recorded out of order on purpose: the list must come back sorted by time, because matching
    // by position depends on it.
    writes.record(3, 300);
    writes.record(3, 100);  // a second writer, late to the lock
    EXPECT_EQ(writes.of(3), std::vector<int64_t>({100, 300}));
    // Asking for a handle that has no writes gives zero and not an error.
    EXPECT_EQ(writes.count(11), 0u);
    // A sample whose frame the kernel broke is still a write, but no
    // complete one.
    writes.broken(3, 100);
    EXPECT_EQ(writes.of(3), std::vector<int64_t>({100, 300}));
    EXPECT_EQ(writes.complete(3), std::vector<int64_t>({300}));
    EXPECT_TRUE(writes.complete(11).empty());
}

// Returns a pointer into the caller's vector, valid only while that vector lives unchanged, or
// null when no row has both the rule and the handle. A case must tell a missing row from a failed
// one, so callers check for null first.
const simulator::CheckRow* rowOf(const std::vector<simulator::CheckRow>& rows,
                                 const std::string& rule, int handle) {
    for (const simulator::CheckRow& row : rows) {
        if (row.rule == rule && row.handle == handle) return &row;
    }
    return nullptr;
}

TEST(StreamCheck, SoundStreamPassesEveryRule) {
    simulator::SampleWrites writes;
    simulator::RunStatistics statistics;
    hundredHertz(100, &statistics, &writes);
    // The flush comes after the last sample, at 0.991 s, and is answered within 0.1 ms, so it
    // disturbs no other rule.
    statistics.flushRequested(3, 2000000000);
    statistics.onEvent(flushComplete(3), 2000100000);
    // Reports a poll that returned three events. A poll that returns none breaks a rule of its
    // own, as the cases below show.
    statistics.onPoll(3);
    const std::vector<simulator::CheckRow> rows = simulator::checkStream(statistics, writes);
    EXPECT_TRUE(simulator::allPassed(rows)) << simulator::checkTable(rows);
    for (const char* rule :
         {"rate", "timestamps increasing", "boot clock, event age", "no sample delivered twice",
          "every sample sent complete", "one flush-complete per flush"}) {
        // allPassed looks only at the rows that are there, so each rule is also looked up by name;
        // a rule that dropped out would otherwise go unnoticed.
        EXPECT_NE(rowOf(rows, rule, 3), nullptr) << rule;
    }
    EXPECT_NE(simulator::checkTable(rows).find("every rule passed"), std::string::npos);
}

TEST(StreamCheck, EachBrokenRuleFailsOnItsOwn) {
    // The last of hundredHertz(100).
    static constexpr int64_t kLastSample = 1000000 + 99 * 10000000LL;
    // Each case spoils the sound stream of hundredHertz in one way and names the rule and the
    // handle that must fail. Handle -1 stands for the poll rule, which belongs to no single
    // sensor.
    const struct {
        const char* rule;
        int handle;
        std::function<void(simulator::RunStatistics&, simulator::SampleWrites&)> spoil;
    } cases[] = {
        {"rate", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             // Adds handle 3 a second time with a period of 2 ms, so the 100 Hz that came fall far
             // short of the 500 asked for.
             s.addSensor(kList[1], 2000000, 0);  // asked for 500 Hz
         }},
        {"timestamps increasing", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             sensors_event_t event = dataEvent(3, 0x10019, {1});
             event.timestamp = kLastSample;  // the same time as the one before
             // The event gets a write of its own, before its arrival, so only the repeated
             // timestamp is wrong and it does not count as a repeated sample.
             w.record(3, kLastSample + 1000);
             s.onEvent(event, kLastSample + 2000);
         }},
        {"boot clock, event age", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites& w) {
             sensors_event_t event = dataEvent(3, 0x10019, {1});
             event.timestamp = kLastSample + 10000000;
             // The write is in place and the timestamp rises as it should; only the arrival, 1.1 s
             // later, breaks the age limit.
             w.record(3, event.timestamp);
             s.onEvent(event, event.timestamp + 1100000000);  // the limit is 1.025 s
         }},
        {"no sample delivered twice", 3,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             sensors_event_t event = dataEvent(3, 0x10019, {1});
             // The timestamp is 10 ms after the last one and the age is 100 ns, so rate, order and
             // age stay sound. All 100 writes are already taken by the events before it.
             event.timestamp = kLastSample + 10000000;
             s.onEvent(event, event.timestamp + 100);  // no write came before it
         }},
        {"every sample sent complete", 3,
         [](simulator::RunStatistics&, simulator::SampleWrites& w) {
             // The kernel broke the frame of a sample that still came.
             w.broken(3, 1000000 + 50 * 10000000LL - 200000);
         }},
        {"one flush-complete per flush", 7,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             s.onEvent(flushComplete(7), 10);  // never asked for
         }},
        {"poll returns events", -1,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) { s.onPoll(0); }},
        {"on-change report at activation", 11,
         [](simulator::RunStatistics& s, simulator::SampleWrites&) {
             s.addSensor(kList[2], 100000000, 0);  // and never reports
         }},
    };
    for (const auto& c : cases) {
        simulator::SampleWrites writes;
        simulator::RunStatistics statistics;
        hundredHertz(100, &statistics, &writes);
        // Runs after the sound stream is complete, so each case adds to the 100 samples or marks
        // one of them.
        c.spoil(statistics, writes);
        const std::vector<simulator::CheckRow> rows = simulator::checkStream(statistics, writes);
        const simulator::CheckRow* row = rowOf(rows, c.rule, c.handle);
        ASSERT_NE(row, nullptr) << c.rule;
        EXPECT_FALSE(row->passed) << c.rule;
        // Counting every failed row proves that the rules stay apart: a fault that also tripped a
        // second rule would make this 2.
        long failed = 0;
        for (const simulator::CheckRow& other : rows) failed += other.passed ? 0 : 1;
        EXPECT_EQ(failed, 1) << c.rule << "\n" << simulator::checkTable(rows);
    }
}

// A file in this program's --format jsonl: sensor events, flush
// completions, kernel records and the ambient-stop marker.
std::string storedRun(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + "/" + name;
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so it is
    // complete when the path is returned. A second call with the same name overwrites the first.
    std::ofstream(path) << text;
    return path;
}

// Five lines, of which three are sensor events. The grip sensor's name holds an escaped
// "handle":9, which a plain search for the key could take for the real handle 11. The null stands
// for a value that was not a finite number.
const char kStoredRun[] =
    "{\"record\":\"event\",\"handle\":3,\"sensor\":\"MAX86907\",\"type\":65561,"
    "\"timestamp\":5,\"values\":[160000,118000,400,0,0]}\n"
    "{\"record\":\"kernel\",\"time\":6,\"call\":\"write\"}\n"
    "{\"record\":\"event\",\"handle\":0,\"sensor\":\"META_DATA\",\"type\":0,"
    "\"timestamp\":0,\"values\":[],\"what\":1,\"flushed_handle\":3}\n"
    "{\"record\":\"event\",\"handle\":11,\"sensor\":\"Grip \\\"handle\\\":9\",\"type\":65560,"
    "\"timestamp\":7,\"values\":[5]}\n"
    "{\"record\":\"event\",\"handle\":3,\"sensor\":\"MAX86907\",\"type\":65561,"
    "\"timestamp\":9,\"values\":[159000.5,null,-2,0,0]}\n";

TEST(ExpectedEvents, KeepsEachSensorsSamplesInOrder) {
    simulator::ExpectedEvents expected;
    std::string error;
    ASSERT_TRUE(
        simulator::loadExpectedEvents(storedRun("stored.jsonl", kStoredRun), &expected, &error))
        << error;
    // Only handles 3 and 11 have entries: the kernel record and the flush completion are passed
    // over. The sizes are asserted first because the indexing below would reach past the end of a
    // shorter list.
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(expected[3].size(), 2u);
    EXPECT_EQ(expected[3][0], std::vector<float>({160000, 118000, 400, 0, 0}));
    EXPECT_EQ(expected[3][1][0], 159000.5f);
    // A NaN is not equal to itself, so this event cannot be compared as a whole vector like the
    // first one.
    EXPECT_TRUE(std::isnan(expected[3][1][1]));
    EXPECT_EQ(expected[11], std::vector<std::vector<float>>({{5}}));

    const struct {
        std::string text;
        const char* message;
    } bad[] = {
        {"handle,values\n", "bad.jsonl:1: not a line of --format jsonl: \"handle,values\""},
        {std::string(kStoredRun) + "{\"record\":\"event\",\"handle\":3}\n",
         "bad.jsonl:6: an event without handle, type or values"},
    };
    for (const auto& c : bad) {
        const std::string path = storedRun("bad.jsonl", c.text);
        EXPECT_FALSE(simulator::loadExpectedEvents(path, &expected, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(ExpectedEvents, FirstDifferenceNamesTheEvent) {
    simulator::ExpectedEvents expected;
    std::string error;
    ASSERT_TRUE(
        simulator::loadExpectedEvents(storedRun("stored.jsonl", kStoredRun), &expected, &error))
        << error;
    // Builds what a run would have recorded for handles 3 and 11. Each event starts with its
    // values zeroed and takes as many as the list holds, so a list must not be longer than the
    // event's value array.
    const auto run = [](std::vector<std::vector<float>> ppg, std::vector<float> grip) {
        std::map<int, simulator::SensorRecord> sensors;
        sensors[3].name = "MAX86907";
        for (const auto& values : ppg) {
            simulator::DeliveredEvent event{0, 0, {}};
            std::copy(values.begin(), values.end(), event.values);
            sensors[3].events.push_back(event);
        }
        sensors[11].name = "Grip Sensor";
        for (float value : grip) sensors[11].events.push_back({0, 0, {value}});
        return sensors;
    };
    const std::vector<float> first = {160000, 118000, 400, 0, 0};
    const std::vector<float> second = {159000.5f, NAN, -2, 0, 0};
    // An empty result means that nothing differs, and the first case needs the NaN in both to
    // count as equal. Events are numbered from 1 in the messages, and a NaN is shown as null, just
    // as in the stored file.
    const struct {
        std::map<int, simulator::SensorRecord> delivered;
        const char* difference;
    } cases[] = {
        {run({first, second}, {5}), ""},
        {run({first, {159000.5f, NAN, -3, 0, 0}}, {5}),
         "handle 3 (MAX86907) event 2: expected [159000.5, null, -2, 0, 0], got [159000.5, null, "
         "-3, 0, 0]"},
        {run({first}, {5}), "handle 3 (MAX86907): 2 events expected, 1 came"},
        {run({first, second}, {5, 0}), "handle 11 (Grip Sensor): 1 events expected, 2 came"},
        {run({first, second}, {0}), "handle 11 (Grip Sensor) event 1: expected [5], got [0]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(simulator::firstDifference(expected, c.delivered), c.difference);
    std::map<int, simulator::SensorRecord> more = run({first, second}, {5});
    // A sensor that the stored run does not know is also a difference, as soon as it delivers an
    // event.
    more[4].name = "Rear Ambient Light";
    more[4].events.push_back({0, 0, {420}});
    EXPECT_EQ(simulator::firstDifference(expected, more),
              "handle 4 (Rear Ambient Light): 0 events expected, 1 came");
}

TEST(LogFile, LinesTakeLogcatsThreadtimeLayout) {
    // 2017-03-14 09:05:07.042 in local time.
    struct tm local {};
    local.tm_year = 117;
    local.tm_mon = 2;
    local.tm_mday = 14;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    // Leaves it to the C library to find out whether daylight saving time applied on that day.
    local.tm_isdst = -1;
    // The cast comes before the multiplication, which keeps the nanoseconds in 64 bits; the last
    // part adds the 42 ms.
    const int64_t ns = static_cast<int64_t>(mktime(&local)) * 1000000000 + 42000000;
    // Priority 6 is printed as E, and 3 below as D. The tag is padded to eight characters, so
    // "Sensors" gets a blank before the colon, while the longer "SensorsBio" is not cut.
    EXPECT_EQ(
        simulator::threadtimeLine(ns, 1234, 1240, 6, "Sensors", "pollEvents, readEvents nb = 0"),
        "03-14 09:05:07.042  1234  1240 E Sensors : pollEvents, readEvents nb = 0\n");
    EXPECT_EQ(simulator::threadtimeLine(ns, 1, 2, 3, "SensorsBio", "x"),
              "03-14 09:05:07.042     1     2 D SensorsBio: x\n");
}

TEST(LogFile, CountsExactlyTheMessagesItWasAskedFor) {
    const std::string dropped = "GripSensor::readEvents, events dropped by the kernel";
    // The file takes the log over while it lives; the test's own sink comes back after.
    platform::LogSink previous = platform::setLogSink({});
    {
        // Lives in a block of its own so that it lets go of the log before the previous sink is
        // put back.
        simulator::LogFile log;
        std::string error;
        ASSERT_TRUE(log.open("-", &error)) << error;
        // A message is counted by priority, tag and exact text, and has to be announced before it
        // is logged.
        log.countMessage('W', "SensorsBio", dropped);
        log.capture();
        // Only these two match. The three calls after them each differ in one point: the priority,
        // the tag, or the text with ", twice" added.
        for (int i = 0; i < 2; ++i)
            __android_log_print(ANDROID_LOG_WARN, "SensorsBio", "%s", dropped.c_str());
        __android_log_print(ANDROID_LOG_INFO, "SensorsBio", "%s", dropped.c_str());
        __android_log_print(ANDROID_LOG_WARN, "Sensors", "%s", dropped.c_str());
        __android_log_print(ANDROID_LOG_WARN, "SensorsBio", "%s, twice", dropped.c_str());
        EXPECT_EQ(log.messageCount('W', "SensorsBio", dropped), 2);
        // One such message was logged at this priority, but nobody asked for it, so the count is
        // 0.
        EXPECT_EQ(log.messageCount('I', "SensorsBio", dropped), 0);
        // Every message becomes a line, whether it is counted or not: two that match and three
        // that do not.
        EXPECT_EQ(log.lines(), 5);
    }
    platform::setLogSink(std::move(previous));
}

TEST(SensorList, EveryFieldOfEachSensor) {
    sensor_t grip =
        row("Grip Sensor", 11, "com.zembrak.sensor.grip", 0, SENSOR_FLAG_ON_CHANGE_MODE);
    // The required permission is left null, which the table shows as "(none)" and the JSON as
    // null. The second sensor has one, so both forms are covered.
    grip.vendor = "SEMTECH";
    grip.version = 512;
    grip.type = 0x10018;
    grip.maxRange = 5;
    grip.resolution = 5;
    grip.power = 0.75f;
    sensor_t wake =
        row("Wake", 20, "x.wake", 1000, SENSOR_FLAG_WAKE_UP | SENSOR_FLAG_ON_CHANGE_MODE);
    wake.vendor = "V";
    wake.requiredPermission = "android.permission.BODY_SENSORS";
    wake.fifoReservedEventCount = 3;
    wake.fifoMaxEventCount = 300;
    const sensor_t list[] = {grip, wake};
    const std::string table = simulator::sensorListTable("m.so", list, 2);
    EXPECT_NE(table.find("Sensor list of m.so: 2 sensors"), std::string::npos);
    // The blanks around some fields make them match a whole column and not a part of a longer
    // number; "    3   300 " also fixes the widths of the two FIFO columns. 0x3 is the wake-up
    // flag 0x1 together with on-change 0x2.
    for (const char* field : {"SEMTECH", " 512 ", "0x10018", "0.75", "0x2 ", "on-change", "(none)",
                              "com.zembrak.sensor.grip", "0x3 ", " yes ", "    3   300 "}) {
        EXPECT_NE(table.find(field), std::string::npos) << field << "\n" << table;
    }
    std::istringstream lines(simulator::sensorListJsonLines(list, 2));
    std::string line;
    std::vector<test::JsonValue> sensors;
    // Each sensor has to be one complete JSON object on its own line, as in the event output.
    while (std::getline(lines, line)) {
        test::JsonValue json;
        ASSERT_TRUE(test::JsonReader::parse(line, &json)) << line;
        sensors.push_back(json);
    }
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[0]["record"].text, "sensor");
    EXPECT_EQ(sensors[0]["version"].number, 512);
    // The type is a plain number here while the flags below are hex text, so a reader has to treat
    // the two differently.
    EXPECT_EQ(sensors[0]["type"].number, 0x10018);
    EXPECT_EQ(sensors[0]["string_type"].text, "com.zembrak.sensor.grip");
    EXPECT_EQ(sensors[0]["power_ma"].number, 0.75);
    EXPECT_EQ(sensors[0]["flags"].text, "0x2");
    EXPECT_EQ(sensors[0]["reporting_mode"].text, "on-change");
    EXPECT_FALSE(sensors[0]["wake_up"].truth);
    EXPECT_EQ(sensors[0]["required_permission"].kind, test::JsonValue::kNull);
    EXPECT_TRUE(sensors[1]["wake_up"].truth);
    EXPECT_EQ(sensors[1]["fifo_max_event_count"].number, 300);
    EXPECT_EQ(sensors[1]["required_permission"].text, "android.permission.BODY_SENSORS");
    // For the remaining keys only their presence is checked, as their values are not compared
    // here.
    for (const char* key : {"name", "vendor", "handle", "max_range", "resolution", "min_delay_us",
                            "max_delay_us", "fifo_reserved_event_count"})
        EXPECT_TRUE(sensors[1].has(key)) << key;
}

}  // namespace

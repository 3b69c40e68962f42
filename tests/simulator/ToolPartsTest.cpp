// The simulator's service-side pieces: its command line, the choice of
// sensors, the output formats and the figures of the summary.
#include <math.h>

#include <gtest/gtest.h>

#include "sim/PpgSignal.h"
#include "tests/simulator/JsonLine.h"
#include "tools/sensors-bio-sim/ArgumentParser.h"
#include "tools/sensors-bio-sim/EventFormat.h"
#include "tools/sensors-bio-sim/EventPrinter.h"
#include "tools/sensors-bio-sim/HeartRate.h"
#include "tools/sensors-bio-sim/KernelWriteLog.h"
#include "tools/sensors-bio-sim/RunStatistics.h"
#include "tools/sensors-bio-sim/SensorSelection.h"

namespace {

using simulator::Options;
using simulator::ParseResult;

ParseResult parse(std::vector<std::string> words, Options* options, std::string* error) {
    words.insert(words.begin(), "sensors-bio-sim");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    return simulator::parseArguments(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(ArgumentParser, DefaultsStreamRawPpgAndGripForFiveSeconds) {
    Options options;
    std::string error;
    ASSERT_EQ(parse({}, &options, &error), ParseResult::kRun);
    EXPECT_EQ(options.sensors, std::vector<std::string>({"3", "11"}));
    EXPECT_FALSE(options.sensors_named);
    EXPECT_EQ(options.chip, "MAX86907");
    EXPECT_EQ(options.heart_rate_bpm, 72.0);
    EXPECT_EQ(options.duration_s, 5.0);
    EXPECT_EQ(options.format, simulator::OutputFormat::kLive);
    EXPECT_EQ(options.debug_level, -1);
}

TEST(ArgumentParser, ReadsEveryOptionInBothSpellings) {
    Options options;
    std::string error;
    ASSERT_EQ(parse({"--chip", "ADPD143RI", "--heart-rate=95.5", "--sensors", "bio,Grip Sensor",
                     "--period-ms", "20", "--flush-every=0.5", "--duration", "2",
                     "--format", "jsonl", "--replay", "a.evemu", "--replay-device",
                     "grip_sensor", "--debug-level", "2", "--flicker-hz", "120",
                     "--lines-per-second", "0", "--module", "/x/sensors.bio.so"},
                    &options, &error),
              ParseResult::kRun)
        << error;
    EXPECT_EQ(options.chip, "ADPD143RI");
    EXPECT_EQ(options.heart_rate_bpm, 95.5);
    EXPECT_EQ(options.sensors, std::vector<std::string>({"bio", "Grip Sensor"}));
    EXPECT_TRUE(options.sensors_named);
    EXPECT_EQ(options.period_ms, 20.0);
    EXPECT_EQ(options.flush_every_s, 0.5);
    EXPECT_EQ(options.duration_s, 2.0);
    EXPECT_EQ(options.format, simulator::OutputFormat::kJsonl);
    EXPECT_EQ(options.replay_file, "a.evemu");
    EXPECT_EQ(options.replay_device, "grip_sensor");
    EXPECT_EQ(options.debug_level, 2);
    EXPECT_EQ(options.flicker_hz, 120);
    EXPECT_EQ(options.lines_per_second, 0);
    EXPECT_EQ(options.module_path, "/x/sensors.bio.so");
}

TEST(ArgumentParser, HelpWinsOverEverythingElse) {
    Options options;
    std::string error;
    EXPECT_EQ(parse({"--duration", "1", "--help"}, &options, &error), ParseResult::kHelp);
    EXPECT_NE(std::string(simulator::usageText()).find("--replay-device"), std::string::npos);
}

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
        {{"--period-ms", "inf"}, "--period-ms \"inf\""},
        {{"--period-ms", "0.5"}, "--period-ms \"0.5\": expected milliseconds from 1"},
        {{"--debug-level", "3"}, "--debug-level \"3\""},
        {{"--debug-level", "1.5"}, "--debug-level \"1.5\""},
        {{"--flicker-hz", "512"}, "--flicker-hz \"512\""},
        {{"--format", "xml"}, "--format \"xml\""},
        {{"--sensors", "3,,11"}, "--sensors \"3,,11\""},
        {{"--sensors", ""}, "--sensors \"\""},
        {{"--replay-device", "hrm"}, "--replay-device \"hrm\""},
        {{"--replay="}, "--replay \"\""},
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_EQ(parse(c.words, &options, &error), ParseResult::kUsageError) << c.words[0];
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

TEST(ArgumentParser, DebugLevelsMapToTheProperty) {
    EXPECT_STREQ(simulator::debugLevelProperty(0), "0x4f4c");
    EXPECT_STREQ(simulator::debugLevelProperty(1), "0x494d");
    EXPECT_STREQ(simulator::debugLevelProperty(2), "0x4948");
}

sensor_t row(const char* name, int handle, const char* string_type, int min_delay,
             uint64_t flags) {
    sensor_t sensor{};
    sensor.name = name;
    sensor.handle = handle;
    sensor.stringType = string_type;
    sensor.minDelay = min_delay;
    sensor.flags = flags;
    return sensor;
}

const sensor_t kList[] = {
    row("Rear Ambient Light", 4, "com.zembrak.sensor.bio_alc", 10000, 0),
    row("MAX86907", 3, "com.zembrak.sensor.bio", 10000, 0),
    row("Grip Sensor", 11, "com.zembrak.sensor.grip", 0, SENSOR_FLAG_ON_CHANGE_MODE),
};

TEST(SensorSelection, MatchesHandlesNamesAndStringTypes) {
    const struct {
        std::vector<std::string> wanted;
        std::vector<int> handles;
    } cases[] = {
        {{"3", "11"}, {3, 11}},
        {{"max86907"}, {3}},
        {{"rear ambient light"}, {4}},
        {{"com.zembrak.sensor.grip"}, {11}},
        {{"BIO_ALC", "bio"}, {4, 3}},
        {{"3", "bio", "MAX86907"}, {3}},
    };
    for (const auto& c : cases) {
        std::vector<const sensor_t*> chosen;
        std::string error;
        ASSERT_TRUE(simulator::selectSensors(c.wanted, kList, 3, true, &chosen, &error)) << error;
        std::vector<int> handles;
        for (const sensor_t* sensor : chosen) handles.push_back(sensor->handle);
        EXPECT_EQ(handles, c.handles) << c.wanted[0];
    }
}

TEST(SensorSelection, UnknownItemNamesTheChoices) {
    for (const char* item : {"5", "zembrak", "-3", "Grip Sens"}) {
        std::vector<const sensor_t*> chosen;
        std::string error;
        EXPECT_FALSE(simulator::selectSensors({"3", item}, kList, 3, true, &chosen, &error))
            << item;
        EXPECT_NE(error.find(std::string("no sensor \"") + item + "\""), std::string::npos);
        EXPECT_NE(error.find("11 (Grip Sensor)"), std::string::npos) << error;
    }
}

TEST(SensorSelection, DefaultsLeaveOutWhatTheListLacks) {
    const sensor_t* grip_only = &kList[2];
    std::vector<const sensor_t*> chosen;
    std::string error;
    ASSERT_TRUE(simulator::selectSensors({"3", "11"}, grip_only, 1, false, &chosen, &error));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0]->handle, 11);
}

TEST(SensorSelection, PeriodComesFromTheOptionOrTheSensor) {
    EXPECT_EQ(simulator::samplingPeriodNs(kList[1], 0), 10000000);
    EXPECT_EQ(simulator::samplingPeriodNs(kList[1], 20), 20000000);
    EXPECT_EQ(simulator::samplingPeriodNs(kList[2], 0), 100000000);
}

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

sensors_event_t flushComplete(int handle) {
    sensors_event_t event{};
    event.version = META_DATA_VERSION;
    event.type = SENSOR_TYPE_META_DATA;
    event.meta_data.what = META_DATA_FLUSH_COMPLETE;
    event.meta_data.sensor = handle;
    return event;
}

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
        const std::string line = simulator::jsonLine(c.event, "a \"name\"");
        ASSERT_TRUE(test::JsonReader::parse(line, &json)) << line;
        EXPECT_EQ(json["handle"].number, c.event.sensor);
        EXPECT_EQ(json["sensor"].text, "a \"name\"");
        EXPECT_EQ(json["type"].number, c.event.type);
        EXPECT_EQ(json["timestamp"].number, 1234567890123.0);
        std::vector<double> values;
        for (const test::JsonValue& item : json["values"].items) values.push_back(item.number);
        EXPECT_EQ(values, c.values) << line;
        EXPECT_FALSE(json.has("what"));
    }
}

TEST(EventFormat, JsonMetaEventsNameTheFlushedHandle) {
    test::JsonValue json;
    const std::string line = simulator::jsonLine(flushComplete(7), "META_DATA");
    ASSERT_TRUE(test::JsonReader::parse(line, &json)) << line;
    EXPECT_EQ(json["handle"].number, 0);
    EXPECT_EQ(json["type"].number, 0);
    EXPECT_EQ(json["what"].number, 1);
    EXPECT_EQ(json["flushed_handle"].number, 7);
    EXPECT_TRUE(json["values"].items.empty());
}

TEST(EventFormat, JsonHasNoNanOrInfinity) {
    EXPECT_EQ(simulator::jsonNumber(NAN), "null");
    EXPECT_EQ(simulator::jsonNumber(INFINITY), "null");
    EXPECT_EQ(simulator::jsonNumber(262143.0f), "262143");
    EXPECT_EQ(simulator::jsonString("a\nb"), "\"a\\u000ab\"");
}

TEST(EventFormat, CsvRowsMatchTheHeader) {
    const auto columns = [](const std::string& line) {
        return std::count(line.begin(), line.end(), ',') + 1;
    };
    const long header = columns(simulator::csvHeader());
    const std::string ppg = simulator::csvLine(dataEvent(3, 0x10019, {1, 2, 3, 4, 5}), "MAX86907");
    const std::string meta = simulator::csvLine(flushComplete(11), "META_DATA");
    EXPECT_EQ(columns(ppg), header);
    EXPECT_EQ(columns(meta), header);
    EXPECT_EQ(ppg, "3,MAX86907,65561,1234567890123,1,2,3,4,5,,");
    EXPECT_EQ(meta, "0,META_DATA,0,0,,,,,,1,11");
    EXPECT_EQ(simulator::csvLine(dataEvent(11, 0x10018, {5}), "Grip, \"rear\""),
              "11,\"Grip, \"\"rear\"\"\",65560,1234567890123,5,,,,,,");
}

TEST(EventFormat, LiveLinesSpellOutStates) {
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
        const std::string line = simulator::liveLine(c.event, "x", c.event.timestamp - 1500000000);
        EXPECT_NE(line.find(c.state), std::string::npos) << line;
        EXPECT_NE(line.find("1.500 s"), std::string::npos) << line;
    }
    EXPECT_EQ(simulator::eventState(dataEvent(4, 0x10029, {420, 0})), "");
    EXPECT_NE(simulator::liveLine(flushComplete(3), "META_DATA", 0).find("flush complete for handle 3"),
              std::string::npos);
}

// The live view with one value line per sensor and second.
TEST(EventPrinter, LiveViewPacesValuesButShowsEachChangeOfState) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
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
    fclose(out);
    const std::string lines(text, size);
    free(text);
    EXPECT_NE(lines.find("light=420"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("light=421"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("light=422"), std::string::npos) << lines;
    // The saturation is shown when it begins and when it comes back.
    size_t saturated = 0;
    for (size_t at = lines.find("(photo well full)"); at != std::string::npos;
         at = lines.find("(photo well full)", at + 1))
        ++saturated;
    EXPECT_EQ(saturated, 2u) << lines;
    EXPECT_NE(lines.find("flush complete for handle 4"), std::string::npos) << lines;
}

std::vector<simulator::PpgPoint> pulseWave(double bpm, double seconds, double rate_hz) {
    sim::PpgSignal signal({bpm, "MAX86907", 3});
    std::vector<simulator::PpgPoint> points;
    for (int i = 0; i < static_cast<int>(seconds * rate_hz); ++i) {
        const double t = i / rate_hz;
        points.push_back({static_cast<int64_t>(t * 1e9) + 5000000000, static_cast<float>(signal.irSum(t))});
    }
    return points;
}

TEST(HeartRate, FindsThePulseOfTheSimulatedSignal) {
    const struct {
        double bpm;
        double rate_hz;
    } cases[] = {{45, 100}, {72, 100}, {72, 50}, {120, 100}, {180, 100}, {220, 100}};
    for (const auto& c : cases) {
        const double estimate = simulator::estimateHeartRate(pulseWave(c.bpm, 5.0, c.rate_hz));
        EXPECT_NEAR(estimate, c.bpm, 3.0) << c.bpm << " bpm at " << c.rate_hz << " Hz";
    }
}

TEST(HeartRate, TooLittleSignalGivesNoEstimate) {
    EXPECT_LT(simulator::estimateHeartRate({}), 0);
    EXPECT_LT(simulator::estimateHeartRate(pulseWave(72, 2.0, 100)), 0);
    std::vector<simulator::PpgPoint> flat;
    for (int i = 0; i < 500; ++i) flat.push_back({i * 10000000LL, 1000.0f});
    EXPECT_LT(simulator::estimateHeartRate(flat), 0);
}

TEST(RunStatistics, PercentilesByNearestRank) {
    std::vector<int64_t> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    EXPECT_EQ(simulator::percentiles(hundred).median_ns, 50);
    EXPECT_EQ(simulator::percentiles(hundred).p99_ns, 99);
    EXPECT_EQ(simulator::percentiles({7}).p99_ns, 7);
    EXPECT_EQ(simulator::percentiles({}).median_ns, -1);
}

TEST(RunStatistics, CountsEventsFlushesAndRate) {
    simulator::RunStatistics statistics;
    statistics.addSensor(kList[1], 10000000);
    statistics.addSensor(kList[2], 100000000);
    for (int i = 0; i < 101; ++i) {
        sensors_event_t event = dataEvent(3, 0x10019, {static_cast<float>(i)});
        event.timestamp = i * 10000000LL;
        statistics.onEvent(event, i % 2 ? 1000 : -1);
    }
    statistics.flushRequested();
    statistics.onEvent(flushComplete(3), -1);
    const auto figures = statistics.figures();
    EXPECT_EQ(figures.at(3).events, 101);
    EXPECT_DOUBLE_EQ(figures.at(3).measuredHz(), 100.0);
    EXPECT_EQ(figures.at(3).latencies_ns.size(), 50u);
    EXPECT_EQ(figures.at(11).requested_period_ns, 0);  // on change
    EXPECT_EQ(statistics.rawPpg().size(), 101u);
    const std::string summary = simulator::summaryText(statistics, 1.0, "test");
    EXPECT_NE(summary.find("flush: 1 requested, 1 completed"), std::string::npos) << summary;
    EXPECT_NE(summary.find("on change"), std::string::npos) << summary;
}

TEST(KernelWriteLog, EachWriteGoesToTheFirstEventOfEachHandleDecodedAfterIt) {
    using simulator::KernelWriteLog;
    KernelWriteLog log;
    log.record(KernelWriteLog::kHrm, 100);
    log.record(KernelWriteLog::kHrm, 300);
    log.record(KernelWriteLog::kHrm, 200);  // a second writer, late to the lock
    EXPECT_EQ(log.takeWriteBefore(KernelWriteLog::kGrip, 11, 1000), -1);
    EXPECT_EQ(log.takeWriteBefore(KernelWriteLog::kHrm, 3, 50), -1);
    EXPECT_EQ(log.takeWriteBefore(KernelWriteLog::kHrm, 3, 150), 100);
    EXPECT_EQ(log.takeWriteBefore(KernelWriteLog::kHrm, 3, 160), -1);  // no write of its own
    EXPECT_EQ(log.takeWriteBefore(KernelWriteLog::kHrm, 6, 150), 100);  // same frame, LED IR
    EXPECT_EQ(log.takeWriteBefore(KernelWriteLog::kHrm, 3, 350), 300);  // 200 passed
}

}  // namespace

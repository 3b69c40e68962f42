// The command line: each option in both spellings, its checks and the help.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/base/sensor_constants.h"
#include "sim/PpgChip.h"
#include "tools/sensors-bio-sim/cli/ArgumentParser.h"
#include "tools/sensors-bio-sim/cli/Help.h"

namespace {

using simulator::Options;
using simulator::ParseResult;

// Runs the parser on words as main would receive them: a program name goes in front, so {} arrives
// as argc 1 and {"--wide"} as argc 2. The words are taken by value because the parser gets
// writable pointers into this copy, which lives until the call returns; the caller's list stays as
// it was.
ParseResult parse(std::vector<std::string> words, Options* options, std::string* error) {
    words.insert(words.begin(), "sensors-bio-sim");
    std::vector<char*> argv;
    // Pointers are taken only after the insert above, since moving a string can move its
    // characters. An empty word still gives a valid pointer, to its terminating zero, so ""
    // reaches the parser as an argument of its own. Unlike main's argv, this one has no null
    // pointer after the last word, so the parser has to stop at argc.
    for (std::string& word : words) argv.push_back(&word[0]);
    return simulator::parseArguments(static_cast<int>(argv.size()), argv.data(), options, error);
}

// An empty command line must leave a complete set of options to run with. Several defaults are
// values the command line cannot produce, or come with a flag, so that later code can tell "not
// given" from "given with the same value".
TEST(ArgumentParser, DefaultsStreamRawPpgAndGripForFiveSeconds) {
    Options options;
    std::string error;
    ASSERT_EQ(parse({}, &options, &error), ParseResult::kRun);
    // Sensors stay strings, as --sensors takes names as well as handle numbers. sensors_named
    // below keeps this default apart from an explicit "--sensors 3,11".
    EXPECT_EQ(options.sensors, std::vector<std::string>({"3", "11"}));
    EXPECT_FALSE(options.sensors_named);
    EXPECT_EQ(options.chip, "MAX86907");
    EXPECT_EQ(options.heart_rate_bpm, 72.0);
    EXPECT_EQ(options.duration_s, 5.0);
    EXPECT_EQ(options.format, simulator::OutputFormat::kLive);
    // Outside the levels 0 to 2, so it cannot be confused with an explicit --debug-level 0.
    EXPECT_EQ(options.debug_level, -1);
    EXPECT_TRUE(options.clamp_period);
    // duration_s reads 5.0 both by default and after --duration 5; only this flag tells the two
    // apart.
    EXPECT_FALSE(options.duration_given);
    EXPECT_TRUE(options.replays.empty());
    // --log= with nothing after it is refused, so an empty path can only mean that the option was
    // absent.
    EXPECT_EQ(options.log_path, "");
    // --stall takes 1 to 999, so 0 is free to mean that no stall was asked for.
    EXPECT_EQ(options.stall_ms, 0);
    EXPECT_EQ(options.speed, 1);
    EXPECT_FALSE(options.expect_values_only);
}

// Puts as many options as can go together on one command line, mixing "--name value" with
// "--name=value". Options that the parser refuses beside these get command lines of their own at
// the end; adding such a one to the long list would turn kRun into kUsageError.
TEST(ArgumentParser, ReadsEveryOptionInBothSpellings) {
    Options options;
    std::string error;
    // Some words are here because others depend on them: --no-clamp needs --period-ms,
    // --record-format needs --record, and --expect-values-only needs --expect. --replay-device
    // must also stay ahead of the --replay it names.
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
                     "--replay-device",
                     "grip_sensor",
                     "--replay",
                     "a.evemu",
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
                     "room.scenario",
                     "--speed",
                     "max",
                     "--expect-values-only"},
                    &options, &error),
              ParseResult::kRun)
        << error;
    EXPECT_EQ(options.chip, "ADPD143RI");
    // 95.5, like the 20 and 0.5 below, is exact in binary, so the doubles can be compared without
    // a tolerance.
    EXPECT_EQ(options.heart_rate_bpm, 95.5);
    // Only the comma separates sensors; the space inside "Grip Sensor" belongs to the name.
    EXPECT_EQ(options.sensors, std::vector<std::string>({"bio", "Grip Sensor"}));
    EXPECT_TRUE(options.sensors_named);
    EXPECT_EQ(options.period_ms, 20.0);
    EXPECT_EQ(options.flush_every_s, 0.5);
    EXPECT_EQ(options.stall_ms, 400);
    // The word max is stored as a number too, so speed needs no second field to carry it.
    EXPECT_EQ(options.speed, simulator::kMaxSpeed);
    EXPECT_TRUE(options.expect_values_only);
    EXPECT_EQ(options.duration_s, 2.0);
    EXPECT_EQ(options.format, simulator::OutputFormat::kJsonl);
    EXPECT_TRUE(options.duration_given);
    // Stops the test on a wrong size, because the lines below index into the vector.
    ASSERT_EQ(options.replays.size(), 2u);
    EXPECT_EQ(options.replays[0].file, "a.evemu");
    EXPECT_EQ(options.replays[0].device, "grip_sensor");
    EXPECT_EQ(options.replays[1].file, "b.evemu");
    // The device name was used up by a.evemu and does not carry over to the next replay.
    EXPECT_EQ(options.replays[1].device, "");
    EXPECT_FALSE(options.clamp_period);
    EXPECT_TRUE(options.trace_kernel);
    EXPECT_TRUE(options.check);
    // Kept as typed; parsing does not replace the dash with a path.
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
    // --lines-per-second is refused beside csv or jsonl, so it cannot join the command line above,
    // which asks for jsonl. Zero is an accepted value here.
    ASSERT_EQ(parse({"--lines-per-second=0", "--wide"}, &live, &error), ParseResult::kRun) << error;
    EXPECT_EQ(live.lines_per_second, 0);
    EXPECT_TRUE(live.wide);
    Options list;
    // --list is refused beside --record, --check and --duration, all of which the long command
    // line has. jsonl is a format it does accept; csv is not.
    ASSERT_EQ(
        parse({"--list", "--format", "jsonl", "--chip", "ADPD143RI", "--log", "-"}, &list, &error),
        ParseResult::kRun)
        << error;
    EXPECT_TRUE(list.list_only);
}

// A device name applies to exactly one replay, the next one. Traced through the words: a has no
// name before it and gets "", b takes hrm_sensor, c gets "" because b used the name up, and d
// takes meta_event.
TEST(ArgumentParser, ReplayDeviceNamesTheReplayAfterIt) {
    Options options;
    std::string error;
    ASSERT_EQ(parse({"--replay", "a", "--replay-device", "hrm_sensor", "--replay", "b", "--replay",
                     "c", "--replay-device=meta_event", "--replay=d"},
                    &options, &error),
              ParseResult::kRun)
        << error;
    ASSERT_EQ(options.replays.size(), 4u);
    EXPECT_EQ(options.replays[0].device, "");
    EXPECT_EQ(options.replays[1].device, "hrm_sensor");
    EXPECT_EQ(options.replays[2].device, "");
    EXPECT_EQ(options.replays[3].device, "meta_event");
}

// The word is matched in lower case only: "None" is among the refused spellings further down.
TEST(ArgumentParser, ChipNoneAsksForAPhoneWithoutPpgChip) {
    Options options;
    std::string error;
    ASSERT_EQ(parse({"--chip", "none"}, &options, &error), ParseResult::kRun) << error;
    EXPECT_EQ(options.chip, simulator::kNoChip);
}

TEST(ArgumentParser, HelpWinsOverEverythingElse) {
    Options options;
    std::string error;
    EXPECT_EQ(parse({"--duration", "1", "--help"}, &options, &error), ParseResult::kHelp);
    // With both words given in this order, the version is the answer, not the help.
    EXPECT_EQ(parse({"--version", "--help"}, &options, &error), ParseResult::kVersion);
    // A search limited to position 0 can only match at the start, so this is a prefix check that
    // leaves the rest of the version open.
    EXPECT_EQ(std::string(simulator::versionText()).rfind("sensors-bio-sim 1.", 0), 0u);
    EXPECT_NE(std::string(simulator::usageText()).find("--replay-device"), std::string::npos);
    // The chips --chip takes, as a list in prose.
    const std::string usage = simulator::usageText();
    // The names come from the simulated chips themselves, so a chip added there must also be added
    // to the usage text. The space before and the comma or " or" after make it a whole-word match;
    // otherwise MAX86907 would be found inside MAX86907A.
    for (const sim::PpgChip& chip : sim::PpgChip::simulated())
        EXPECT_TRUE(usage.find(" " + chip.name + ",") != std::string::npos ||
                    usage.find(" " + chip.name + " or") != std::string::npos)
            << chip.name;
}

// Each row is a command line that must end in kUsageError, with a message naming the option at
// fault. Limits are tried from outside: --stall takes 1 to 999, so 0 and 1000 are both refused.
TEST(ArgumentParser, RejectsBadInputNamingTheOption) {
    const struct {
        std::vector<std::string> words;
        // Looked for anywhere in the message, so a row fixes only the wording it spells out. Rows
        // that include the "expected" text also pin the stated range or choices.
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
        {{"--speed", "0"}, "--speed \"0\": expected a whole number from 1 to 1000, or max"},
        {{"--speed", "1001"}, "--speed \"1001\""},
        {{"--speed", "fast"}, "--speed \"fast\""},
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
         "--replay-device hrm_sensor names the device of the --replay after it, and none follows"},
        // Its old place, after its --replay.
        {{"--replay", "a", "--replay-device", "hrm_sensor"}, "and none follows"},
        {{"--replay-device", "hrm_sensor", "--replay-device", "grip_sensor", "--replay", "a"},
         "--replay-device hrm_sensor is followed by another before its --replay"},
        {{"--chip", "max86907"},
         "--chip \"max86907\": expected one of MAX86900, MAX86902, MAX86906, MAX86907, "
         "MAX86907A, MAX86907B, MAX86907E, MAX86909, ADPD143RI (as sysfs spells it), or none"},
        {{"--chip", "MAX86907C"}, "--chip \"MAX86907C\": expected one of"},
        {{"--chip", "None"}, "--chip \"None\": expected one of"},
        {{"--chip="}, "--chip \"\": expected one of"},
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
        {{"--list", "--wide", "--format", "jsonl"},
         "--wide has no effect with --list --format jsonl"},
        {{"--list", "--duration", "1"}, "--duration has no effect with --list"},
        {{"--no-clamp"}, "--no-clamp has no effect without --period-ms"},
        {{"--expect-values-only"}, "--expect-values-only has no effect without --expect"},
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
    // Options and error are new for each row, so neither a value nor a message from one row can
    // affect the next.
    for (const auto& c : cases) {
        Options options;
        std::string error;
        // The first word labels a failure, so a row must hold at least one word.
        EXPECT_EQ(parse(c.words, &options, &error), ParseResult::kUsageError) << c.words[0];
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

// Space and comma both separate filters, and a tag may stand without a priority, as Sensors does
// here. The refused forms are in the table above: an unknown priority, a missing tag and an empty
// string.
TEST(ArgumentParser, LogFiltersTakeLogcatsSyntax) {
    EXPECT_TRUE(simulator::isLogFilter("*:S"));
    EXPECT_TRUE(simulator::isLogFilter("Sensors SensorsBio:D,*:E"));
}

// Compares the text, not the pointers, so the function may return any copy of the constant. These
// three are the whole accepted range next to the refused level 3.
TEST(ArgumentParser, DebugLevelsMapToTheProperty) {
    EXPECT_STREQ(simulator::debugLevelProperty(0), DEBUG_LEVEL_LOW);
    EXPECT_STREQ(simulator::debugLevelProperty(1), DEBUG_LEVEL_MID);
    EXPECT_STREQ(simulator::debugLevelProperty(2), DEBUG_LEVEL_HIGH);
}

}  // namespace

// Android's getevent logs of several devices, read and written.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/GeteventLog.h"
#include "sim/InputRecording.h"

namespace {

// Feeds getevent text to sim::parseGetevent, from shipped files or from strings, and compares the
// recordings, frames, skipped devices and error text that come back. The two predicates here
// decide by name which devices a parse keeps; the others end up in the skipped list. One test goes
// the other way round, from recordings through writeGetevent to text and back through the parser.
// The last one hands the parser a StreamSink, so that the frames reach callbacks instead of the
// result.
bool anyDevice(const std::string&) {
    return true;
}

// Names must match exactly, so "gpio-keys" and "touch_panel" in the logs below are turned down and
// their records dropped.
bool phoneDevice(const std::string& name) {
    return name == "hrm_sensor" || name == "grip_sensor" || name == "meta_event";
}

// The shipped logs as a phone's getevent printed them: labelled with times
// and Windows line ends, and numeric without times.
TEST(GeteventLog, ReadsLabelledAndNumericLogsOfSeveralDevices) {
    const struct {
        const char* file;
        bool timed;
        std::vector<std::string> devices;
        std::vector<size_t> frames;
        // Each entry is the node's path, a space and the device's name in quotes.
        std::vector<std::string> skipped;
    } cases[] = {
        {"phone-getevent-lt.txt",
         true,
         {"hrm_sensor", "grip_sensor"},
         {7, 2},
         {"/dev/input/event0 \"gpio-keys\"", "/dev/input/event5 \"touch_panel\""}},
        {"phone-getevent-numeric.txt",
         false,
         {"meta_event", "hrm_sensor"},
         {1, 4},
         {"/dev/input/event0 \"gpio-keys\""}},
    };
    for (const auto& c : cases) {
        std::ifstream in(std::string(RECORDINGS_DIR) + "/" + c.file);
        sim::GeteventDevices log;
        std::string error;
        ASSERT_TRUE(sim::parseGetevent(in, phoneDevice, &log, &error)) << c.file << ": " << error;
        EXPECT_EQ(log.skipped, c.skipped) << c.file;
        // Must stop the test on a mismatch, because the loop below indexes log.recordings by the
        // positions of c.devices.
        ASSERT_EQ(log.recordings.size(), c.devices.size()) << c.file;
        for (size_t d = 0; d < c.devices.size(); ++d) {
            EXPECT_EQ(log.recordings[d].device_name, c.devices[d]) << c.file;
            EXPECT_EQ(log.recordings[d].frames.size(), c.frames[d])
                << c.file << " " << c.devices[d];
            EXPECT_EQ(log.recordings[d].timed, c.timed) << c.file;
        }
    }
    // Parsed once more for its values, since the log of each pass above is gone when the pass
    // ends.
    std::ifstream in(RECORDINGS_DIR "/phone-getevent-lt.txt");
    sim::GeteventDevices log;
    std::string error;
    ASSERT_TRUE(sim::parseGetevent(in, phoneDevice, &log, &error)) << error;
    const sim::InputRecording& hrm = log.recordings[0];
    EXPECT_EQ(hrm.node, "/dev/input/event1");
    // The time stays as logged rather than counted from the first record; 4711.25 has an exact
    // binary form.
    EXPECT_DOUBLE_EQ(hrm.frames[0].seconds, 4711.25);
    ASSERT_EQ(hrm.frames[0].events.size(), 6u);
    EXPECT_EQ(hrm.frames[0].events[0].value, 160241);
    EXPECT_EQ(hrm.frames[0].events[4].code, REL_RY);
    // The sync record that closes a frame is kept as its last event, here index 5 of 6.
    EXPECT_EQ(hrm.frames[0].events[5].type, EV_SYN);
}

// With a single device the records need not name it. The first frame ends at SYN_REPORT; the four
// records at 1.1 s have no sync record after them and still make a second frame when the input
// ends.
TEST(GeteventLog, ReadsLabelsKeysAndTwosComplement) {
    std::istringstream in(
        "add device 1: /dev/input/event4\n"
        "  name:     \"keys\"\n"
        "  version:  1.0.1\n"
        "[    1.000000] EV_KEY       0072                 DOWN                \n"
        "[    1.000000] EV_SYN       SYN_REPORT           00000000            \n"
        "[    1.100000] EV_KEY       0072                 UP\n"
        "[    1.100000] EV_KEY       0073                 REPEAT\n"
        "[    1.100000] 0002         REL_MISC             ffffffff\n"
        "[    1.100000] EV_ABS       ABS_GAS              7fffffff\n");
    sim::GeteventDevices log;
    std::string error;
    ASSERT_TRUE(sim::parseGetevent(in, anyDevice, &log, &error)) << error;
    ASSERT_EQ(log.recordings.size(), 1u);
    const std::vector<sim::InputRecording::Frame>& frames = log.recordings[0].frames;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].events[0].type, EV_KEY);
    // Codes without a label are hexadecimal: 0072 is 0x72, which is 114, not 72.
    EXPECT_EQ(frames[0].events[0].code, 0x72);
    // Key states become the kernel's values: DOWN is 1, UP is 0 and REPEAT is 2.
    EXPECT_EQ(frames[0].events[0].value, 1);
    EXPECT_EQ(frames[1].events[0].value, 0);
    EXPECT_EQ(frames[1].events[1].value, 2);
    // This line mixes both forms, the type as the number 0002 and the code as a label; each column
    // is read on its own.
    EXPECT_EQ(frames[1].events[2].code, REL_MISC);
    // The eight hex digits are the bits of a signed 32-bit value: ffffffff is -1, while 7fffffff
    // below stays the largest positive one.
    EXPECT_EQ(frames[1].events[2].value, -1);
    EXPECT_EQ(frames[1].events[3].value, INT32_MAX);
}

TEST(GeteventLog, RejectsMalformedLinesWithTheirNumber) {
    const std::string two =
        "add device 1: /dev/input/event1\n  name:     \"hrm_sensor\"\n"
        "add device 2: /dev/input/event2\n  name:     \"grip_sensor\"\n";
    // The oversized numbers would look valid if cut to their width: 1000000001 would leave the
    // value 1 in 32 bits, and 100000002 the type 2 in 16. The last two cases name no line because
    // the input as a whole yields nothing: one holds only getevent's own complaint, the other only
    // records of a device that phoneDevice turns down.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {two + "/dev/input/event9: 0002 0000 00000001\n",
         "line 5: /dev/input/event9 has no \"add device\" line"},
        {two + "0002 0000 00000001\n", "line 5: a record that names no device of several"},
        {"[ 1.0] 0002 0000 00000001\n0002 0000 00000001\n",
         "line 2: records with and without times"},
        {"0002 0000 00000001\n0002 0000 1000000001\n", "line 2: not a getevent line"},
        {"0002 0000 00000001\n100000002 0000 00000001\n", "line 2: not a getevent line"},
        {"0002 0000 00000001\nEV_REL REL_NOPE 00000001\n", "line 2: not a getevent line"},
        {"[ 2.0] 0002 0000 00000001\n[ 1.0] 0000 0000 00000000\n", "line 2: time runs backwards"},
        {"[ 0.0] 0002 0000 00000001\n[ 7200.5] 0000 0000 00000000\n", "line 2: a gap of 7200.5"},
        {"0002 0000 00000001\n" + std::string(5000, '0') + "\n", "line 2: longer than 4096 bytes"},
        {"could not open /dev/input/event7, Permission denied\n", "no records of a device"},
        {"add device 1: /dev/input/event0\n  name:     \"gpio-keys\"\n"
         "/dev/input/event0: EV_KEY KEY_POWER DOWN\n",
         "no records of a device"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        sim::GeteventDevices log;
        std::string error;
        EXPECT_FALSE(sim::parseGetevent(in, phoneDevice, &log, &error)) << c.text;
        // Position 0 makes the expected message a prefix, so the error may go on after it, as with
        // the gap's length.
        EXPECT_EQ(error.find(c.message), 0u) << error;
    }
}

TEST(GeteventLog, WrittenLogReadsBackTheSameRecords) {
    sim::InputRecording hrm, grip;
    hrm.device_name = "hrm_sensor";
    hrm.node = "/dev/input/event1";
    // The -1 has to come out as ffffffff and be read back as -1.
    hrm.frames = {{812.25, {{EV_REL, 0, 159968}, {EV_ABS, 7, -1}, {EV_SYN, 0, 0}}},
                  {812.27, {{EV_REL, 9, 4}, {EV_SYN, 0, 0}}}};
    grip.device_name = "grip_sensor";
    grip.node = "/dev/input/event2";
    // 812.26 lies between the two hrm frames, so writing one device after the other would break
    // the order of time.
    grip.frames = {{812.26, {{EV_REL, 9, 2}, {EV_SYN, 0, 0}}}};
    std::stringstream text;
    sim::writeGetevent(text, {hrm, grip});
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // starts-with check.
    EXPECT_EQ(text.str().rfind("add device 1: /dev/input/event1\n  name:     \"hrm_sensor\"\n", 0),
              0u)
        << text.str();
    EXPECT_NE(text.str().find("[     812.250000] /dev/input/event1: EV_ABS       ABS_RUDDER   "
                              "        ffffffff\n"),
              std::string::npos)
        << text.str();
    // Interleaved by time, as getevent prints several devices.
    EXPECT_LT(text.str().find("/dev/input/event2: EV_REL"), text.str().find("000004"));
    sim::GeteventDevices log;
    std::string error;
    // The str() calls above return copies and leave the stream's read position alone, so the
    // parser starts at the first line.
    ASSERT_TRUE(sim::parseGetevent(text, anyDevice, &log, &error)) << error;
    ASSERT_EQ(log.recordings.size(), 2u);
    // In the order given to writeGetevent, which the parsed recordings must keep.
    const sim::InputRecording* originals[] = {&hrm, &grip};
    for (size_t d = 0; d < 2; ++d) {
        const sim::InputRecording& read = log.recordings[d];
        EXPECT_EQ(read.device_name, originals[d]->device_name);
        EXPECT_EQ(read.node, originals[d]->node);
        ASSERT_EQ(read.frames.size(), originals[d]->frames.size());
        for (size_t f = 0; f < read.frames.size(); ++f) {
            // The log carries six decimals, so a time such as 812.27 is compared to within a
            // microsecond, not for equality.
            EXPECT_NEAR(read.frames[f].seconds, originals[d]->frames[f].seconds, 1e-6);
            ASSERT_EQ(read.frames[f].events.size(), originals[d]->frames[f].events.size());
            for (size_t i = 0; i < read.frames[f].events.size(); ++i) {
                EXPECT_EQ(read.frames[f].events[i].type, originals[d]->frames[f].events[i].type);
                EXPECT_EQ(read.frames[f].events[i].code, originals[d]->frames[f].events[i].code);
                EXPECT_EQ(read.frames[f].events[i].value, originals[d]->frames[f].events[i].value);
            }
        }
    }
}

// Played as it comes: the devices named before the first record taken
// come with it, each later frame goes to the sink, none to the result, and
// a device added after the first record is skipped.
TEST(GeteventLog, StreamGivesItsDevicesAtTheFirstRecordThenItsFrames) {
    std::istringstream in(
        "add device 1: /dev/input/event0\n  name:     \"gpio-keys\"\n"
        "add device 2: /dev/input/event1\n  name:     \"hrm_sensor\"\n"
        "[   1.000000] /dev/input/event0: 0001 0072 00000001\n"
        "[   2.000000] /dev/input/event1: 0002 0000 00000005\n"
        "[   2.000000] /dev/input/event1: 0000 0000 00000000\n"
        "add device 3: /dev/input/event2\n  name:     \"grip_sensor\"\n"
        "[   2.500000] /dev/input/event2: 0002 0008 00000001\n"
        "[   3.000000] /dev/input/event1: 0002 0000 00000006\n"
        "[   3.000000] /dev/input/event1: 0000 0000 00000000\n");
    std::vector<std::string> names;
    std::vector<std::string> skipped;
    // No time in the log is negative, so a 2.0 at the end can only have come from the header
    // callback.
    double first = -1.0;
    std::vector<std::pair<size_t, double>> frames;
    sim::StreamSink sink;
    sink.header = [&](const std::vector<sim::InputRecording*>& recordings, double seconds,
                      const std::vector<std::string>& skipped_so_far) {
        for (const sim::InputRecording* recording : recordings) {
            names.push_back(recording->device_name);
            // The header describes the devices only; even the record that triggered it is not in
            // their frames yet.
            EXPECT_TRUE(recording->frames.empty());
        }
        first = seconds;
        skipped = skipped_so_far;
        // Holds the order of calls: no frame may reach the sink before the header.
        EXPECT_TRUE(frames.empty());
        return true;
    };
    // The index counts the recordings passed to the header, not the log's device numbers:
    // hrm_sensor is device 2 in the log but 0 here.
    sink.frame = [&](size_t recording, sim::InputRecording::Frame frame) {
        frames.push_back({recording, frame.seconds});
        return true;
    };
    sim::GeteventDevices devices;
    std::string error;
    ASSERT_TRUE(sim::parseGetevent(in, phoneDevice, &devices, &error, &sink)) << error;
    EXPECT_EQ(names, std::vector<std::string>{"hrm_sensor"});
    // The record at 1 s belongs to gpio-keys, which is turned down, so the first record taken is
    // the one at 2 s.
    EXPECT_EQ(first, 2.0);
    EXPECT_EQ(skipped, std::vector<std::string>{"/dev/input/event0 \"gpio-keys\""});
    // grip_sensor's record at 2.5 s is absent although phoneDevice accepts the name, because its
    // device line came after the header had gone out.
    const std::vector<std::pair<size_t, double>> expected = {{0, 2.0}, {0, 3.0}};
    EXPECT_EQ(frames, expected);
    EXPECT_TRUE(devices.recordings.empty());
}

}  // namespace

// Evemu recordings read, written and played on the simulated phone's nodes.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/InputRecording.h"
#include "sim/Phone.h"
#include "tests/simulator/NodeReader.h"

namespace {

const char kRecording[] =
    "# EVEMU 1.3\n"
    "# Input device name: \"grip_sensor\"\n"
    "N: grip_sensor\n"
    "I: 0019 0000 0000 0000\n"
    "\n"
    "E: 10.000000 0002 0009 2\n"
    "E: 10.000000 0000 0000 0\n"
    "E: 10.25 0002 000f -1\n"
    "E: 10.250000 0000 0000 0\n"
    "E: 10.500000 0003 0001 7\n";

TEST(InputRecording, GroupsRecordsIntoFramesEndingInSync) {
    std::istringstream in(kRecording);
    sim::InputRecording recording;
    std::string error;
    ASSERT_TRUE(sim::parseEvemu(in, &recording, &error)) << error;
    EXPECT_EQ(recording.device_name, "grip_sensor");
    ASSERT_EQ(recording.frames.size(), 3u);
    EXPECT_DOUBLE_EQ(recording.frames[0].seconds, 10.0);
    EXPECT_DOUBLE_EQ(recording.frames[1].seconds, 10.25);
    ASSERT_EQ(recording.frames[1].events.size(), 2u);
    EXPECT_EQ(recording.frames[1].events[0].type, EV_REL);
    EXPECT_EQ(recording.frames[1].events[0].code, 15);
    EXPECT_EQ(recording.frames[1].events[0].value, -1);
    // A last frame without its sync record still goes out.
    ASSERT_EQ(recording.frames[2].events.size(), 1u);
    EXPECT_EQ(recording.frames[2].events[0].type, EV_ABS);
}

// An interrupted evemu-record leaves its last line without a line end,
// often in the middle of a record: that line is skipped and named, the
// rest plays. A whole file reports no cut.
TEST(InputRecording, SkipsALastLineCutShort) {
    const std::string whole = kRecording;
    const struct {
        const char* name;
        std::string text;
        int cut_line;
        size_t frames;
    } cases[] = {
        {"whole", whole, 0, 3},
        {"cut in a record", whole + "E: 10.75", 11, 3},
        {"cut after a record's value", whole + "E: 10.750000 0000 0000 0", 11, 3},
        {"cut in a comment", whole + "# ----", 11, 3},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        sim::InputRecording recording;
        std::string error;
        int cut_line = -1;
        ASSERT_TRUE(sim::parseEvemu(in, &recording, &error, &cut_line)) << c.name << ": " << error;
        EXPECT_EQ(cut_line, c.cut_line) << c.name;
        EXPECT_EQ(recording.frames.size(), c.frames) << c.name;
    }
}

TEST(InputRecording, RejectsMalformedLinesWithTheirNumber) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"E: 1.000000 0002 0009\n", "line 1: malformed event"},
        {"E: 1.000000 0002 0009 2 3\n", "line 1: malformed event"},
        {"E: x 0002 0009 2\n", "line 1: malformed event"},
        {"N: a\nE: 1.0000000 0002 0009 2\n", "line 2: malformed event"},
        {"E: 1.000000 10000 0009 2\n", "line 1: malformed event"},
        {"E: 1.000000 0002 0009 4294967296\n", "line 1: malformed event"},
        {"E: 2.000000 0002 0009 2\nE: 1.000000 0000 0000 0\n", "line 2: time runs backwards"},
        {"hello\n", "line 1: not an evemu line"},
        {"root:x:0:0:root:/root:/bin/bash\n", "line 1: not an evemu line"},
        {"E: -1.000000 0002 0009 2\n", "line 1: malformed event"},
        {"E: 1.-00001 0002 0009 2\n", "line 1: malformed event"},
        // Beyond 32 bits of seconds the player's clock would overflow.
        {"E: 4294967296.000000 0002 0009 2\n", "line 1: malformed event"},
        {"N: grip_sensor\nI: 0019 0000 0000 0000\n", "no events"},
        {"", "no events"},
        // Type and code take 16 bits, the value 32, all in their own base.
        {"E: 1.000000 100000002 0009 2\n", "line 1: malformed event \"E: 1.000000 100000002"},
        {"E: 1.000000 0002 10009 2\n", "line 1: malformed event"},
        {"E: 1.000000 0002 0009 0x10\n", "line 1: malformed event"},
        {"E: 1.000000 0002 0009 -2147483649\n", "line 1: malformed event"},
        {"E: 0.000000 0002 0009 2\nE: 4294967295.000000 0000 0000 0\n",
         "line 2: a gap of 4294967295.000000 s; at most 3600 s between two records"},
        {"E: 0.000000 0002 0009 2\nE: 3600.000001 0000 0000 0\n", "line 2: a gap of 3600.000001 s"},
        {"E: 0.0 \x1b[31m\x07\n", "line 1: malformed event \"E: 0.0 \\x1b[31m\\x07\""},
        {"B: 02 00 8g\n", "line 1: malformed bitmask"},
        {"A: 09 0 1\n", "line 1: malformed axis"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        sim::InputRecording recording;
        std::string error;
        EXPECT_FALSE(sim::parseEvemu(in, &recording, &error)) << c.text;
        EXPECT_EQ(error.find(c.message), 0u) << error;
    }
}

// What evemu-record writes: a commented header, description lines, a
// banner, and a trailing comment on every event line.
TEST(InputRecording, ReadsEvemuRecordsOwnLayout) {
    sim::InputRecording recording;
    std::string error;
    ASSERT_TRUE(
        sim::loadEvemu(RECORDINGS_DIR "/grip_sensor-evemu-record-layout.evemu", &recording, &error))
        << error;
    EXPECT_EQ(recording.device_name, "grip_sensor");
    ASSERT_EQ(recording.frames.size(), 3u);
    EXPECT_DOUBLE_EQ(recording.frames[1].seconds, 0.300004);
    EXPECT_EQ(recording.frames[1].events[0].code, 9);
    EXPECT_EQ(recording.frames[1].events[0].value, 2);
    EXPECT_EQ(recording.frames[2].events[0].value, 1);

    std::istringstream negative("E: 0.000000 0003 0001 -005\t# EV_ABS / ABS_Y  -5\n");
    ASSERT_TRUE(sim::parseEvemu(negative, &recording, &error)) << error;
    EXPECT_EQ(recording.frames[0].events[0].value, -5);
}

// The recordings that come with the program, for users to start from.
TEST(InputRecording, ShippedRecordingsNameTheirDevices) {
    const struct {
        const char* file;
        const char* device;
        size_t frames;
    } cases[] = {
        {"hrm_sensor-pulse-72bpm.evemu", "hrm_sensor", 150},
        {"grip_sensor-two-grips.evemu", "grip_sensor", 4},
        {"grip_sensor-evemu-record-layout.evemu", "grip_sensor", 3},
    };
    for (const auto& c : cases) {
        sim::InputRecording recording;
        std::string error;
        ASSERT_TRUE(sim::loadEvemu(std::string(RECORDINGS_DIR) + "/" + c.file, &recording, &error))
            << error;
        EXPECT_EQ(recording.device_name, c.device) << c.file;
        EXPECT_EQ(recording.frames.size(), c.frames) << c.file;
        for (const sim::InputRecording::Frame& frame : recording.frames)
            EXPECT_EQ(frame.events.back().type, EV_SYN) << c.file;
    }
}

TEST(InputRecording, WrittenRecordingReadsBackTheSameFrames) {
    sim::InputRecording original;
    original.device_name = "hrm_sensor";
    original.frames = {{100.25, {{EV_REL, 0, 159968}, {EV_ABS, 7, -1}, {EV_SYN, 0, 0}}},
                       {100.260001, {{EV_REL, 9, 3}, {EV_SYN, 0, 0}}}};
    std::stringstream text;
    sim::writeEvemu(text, original);
    EXPECT_NE(text.str().find("E: 0.000000 0002 0000 159968\t# EV_REL / REL_X"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("# ------------ SYN_REPORT (0) ---------- +10ms"), std::string::npos);
    sim::InputRecording read;
    std::string error;
    ASSERT_TRUE(sim::parseEvemu(text, &read, &error)) << error;
    EXPECT_EQ(read.device_name, "hrm_sensor");
    ASSERT_EQ(read.frames.size(), 2u);
    EXPECT_NEAR(read.frames[1].seconds, 0.010001, 1e-9);
    for (size_t f = 0; f < 2; ++f) {
        ASSERT_EQ(read.frames[f].events.size(), original.frames[f].events.size());
        for (size_t i = 0; i < read.frames[f].events.size(); ++i) {
            EXPECT_EQ(read.frames[f].events[i].type, original.frames[f].events[i].type);
            EXPECT_EQ(read.frames[f].events[i].code, original.frames[f].events[i].code);
            EXPECT_EQ(read.frames[f].events[i].value, original.frames[f].events[i].value);
        }
    }
}

TEST(InputRecording, LongLinesAreRefusedQuotedInPart) {
    const std::string long_event = "E: 0.000000 0002 0009 " + std::string(3000, '7') + "\n";
    std::istringstream in(long_event);
    sim::InputRecording recording;
    std::string error;
    EXPECT_FALSE(sim::parseEvemu(in, &recording, &error));
    EXPECT_EQ(error, "line 1: malformed event \"E: 0.000000 0002 0009 777777777777777777\"...");
    // A file without line ends is read no further than one line's cap.
    EXPECT_FALSE(sim::loadEvemu("/dev/zero", &recording, &error));
    EXPECT_EQ(error, "/dev/zero: line 1: longer than 4096 bytes");
}

// The description: the types and codes (B:), the axes (A:) and the axes'
// values (the comment block), written and read back.
TEST(InputRecording, DescriptionReadsBackWithTheAxesValues) {
    sim::InputRecording grip;
    std::string error;
    ASSERT_TRUE(
        sim::loadEvemu(RECORDINGS_DIR "/grip_sensor-evemu-record-layout.evemu", &grip, &error))
        << error;
    EXPECT_EQ(grip.codes[EV_REL], std::set<uint16_t>({9, 15}));
    EXPECT_EQ(grip.codes[EV_ABS], std::set<uint16_t>({9}));
    ASSERT_EQ(grip.axes.count(9), 1u);
    EXPECT_EQ(grip.axes[9].maximum, 1);
    EXPECT_EQ(grip.axes[9].value, 0);

    grip.axes[9].value = 1;
    std::stringstream text;
    sim::writeEvemu(text, grip);
    for (const char* line :
         {"#   Event type 3 (EV_ABS)\n", "#     Event code 9 (ABS_GAS)\n", "#       Value      1\n",
          "N: grip_sensor\n", "B: 00 0d 00 00 00 00 00 00 00\n", "B: 02 00 82 00 00 00 00 00 00\n",
          "B: 03 00 02 00 00 00 00 00 00\n", "A: 09 0 1 0 0 0\n"}) {
        EXPECT_NE(text.str().find(line), std::string::npos) << line << text.str();
    }
    sim::InputRecording read;
    ASSERT_TRUE(sim::parseEvemu(text, &read, &error)) << error;
    EXPECT_EQ(read.codes, grip.codes);
    EXPECT_EQ(read.axes[9].value, 1);
    EXPECT_EQ(read.axes[9].maximum, 1);
    EXPECT_EQ(read.frames.size(), grip.frames.size());
}

TEST(InputRecording, UnreadableFileIsReported) {
    sim::InputRecording recording;
    std::string error;
    std::string directory = ::testing::TempDir() + "evemu-XXXXXX";
    ASSERT_NE(mkdtemp(&directory[0]), nullptr);
    // Inside the test's own fresh directory, so missing whatever the machine holds.
    const std::string missing = directory + "/recording.evemu";
    EXPECT_FALSE(sim::loadEvemu(missing, &recording, &error));
    EXPECT_EQ(error, "cannot read " + missing);
    EXPECT_FALSE(sim::loadEvemu(directory, &recording, &error));
    EXPECT_EQ(error, directory + ": read error: Is a directory");
    rmdir(directory.c_str());
}

// A recording played into the grip device, read through an open of its node.
class GripReplay : public testing::Test {
protected:
    GripReplay() : node(phone.grip().devPath()) {}

    // The first `count` records the reader gets once the text plays.
    std::vector<input_event> play(const std::string& text, size_t count) {
        std::istringstream in(text);
        sim::InputRecording recording;
        std::string error;
        EXPECT_TRUE(sim::parseEvemu(in, &recording, &error)) << error;
        EXPECT_TRUE(node.opened());
        player = std::make_unique<sim::RecordingPlayer>(phone.grip(), recording);
        return node.read(count);
    }

    sim::Phone phone;
    test::NodeReader node;
    std::unique_ptr<sim::RecordingPlayer> player;
};

TEST_F(GripReplay, SendsTheFramesToTheDevice) {
    const std::vector<input_event> records = play(kRecording, 4);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].code, 9);
    EXPECT_EQ(records[0].value, 2);
    EXPECT_EQ(records[2].code, 15);
    EXPECT_EQ(records[3].type, EV_SYN);
    // The player counts a frame once its send returned, which may be after
    // the reader took the records.
    for (int waited = 0; !player->finished() && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(player->framesSent(), 3);
    // The last frame went out, but without its sync record the kernel
    // keeps it from the reader.
    EXPECT_TRUE(node.read(1, 100).empty());
}

// A phone whose grip was held when the recording began: the recorded
// records pass the input core's filters against that state again.
TEST_F(GripReplay, StartsFromTheRecordedAxesAndPassesTheFilters) {
    const std::vector<input_event> records = play(
        "# EVEMU 1.3\n"
        "# Input device name: \"grip_sensor\"\n"
        "#   Event type 3 (EV_ABS)\n"
        "#     Event code 9 (ABS_GAS)\n"
        "#       Value        1\n"
        "N: grip_sensor\n"
        "A: 09 0 1 0 0 0\n"
        "E: 1.000000 0003 0009 1\n"
        "E: 1.000000 0000 0000 0\n"
        "E: 1.010000 0002 0009 0\n"
        "E: 1.010000 0002 000f 1\n"
        "E: 1.010000 0000 0000 0\n"
        "E: 1.020000 0003 0009 0\n"
        "E: 1.020000 0000 0000 0\n",
        4);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].code, 15);
    EXPECT_EQ(records[1].code, SYN_REPORT);
    EXPECT_EQ(records[2].type, EV_ABS);
    EXPECT_EQ(records[2].value, 0);
    EXPECT_EQ(records[3].code, SYN_REPORT);
}

}  // namespace

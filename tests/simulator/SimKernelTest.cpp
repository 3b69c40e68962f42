// The simulator's kernel side: evemu recordings, the grip controller and
// the PPG front end's signals, seen through the simulated phone's nodes.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "sim/EvemuReplay.h"
#include "sim/GripKernel.h"
#include "sim/Phone.h"
#include "sim/PpgSignal.h"
#include "tools/sensors-bio-sim/ScenarioFile.h"

namespace {

// Reads whole input_event records from a simulated evdev node.
class NodeReader {
public:
    explicit NodeReader(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~NodeReader() {
        if (fd >= 0) close(fd);
    }
    bool opened() const { return fd >= 0; }

    // Records until `count` arrived or the generous timeout passed.
    std::vector<input_event> read(size_t count, int timeout_ms = 10000) {
        std::vector<input_event> records;
        while (records.size() < count) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, timeout_ms) != 1) break;
            input_event chunk[16];
            const ssize_t n = ::read(fd, chunk, sizeof(chunk));
            if (n <= 0) continue;
            records.insert(records.end(), chunk, chunk + n / sizeof(input_event));
        }
        return records;
    }

private:
    int fd;
};

void writeControl(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.c_str(), text.size() + 1), static_cast<ssize_t>(text.size() + 1));
    close(fd);
}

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

TEST(EvemuRecording, GroupsRecordsIntoFramesEndingInSync) {
    std::istringstream in(kRecording);
    sim::EvemuRecording recording;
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

TEST(EvemuRecording, RejectsMalformedLinesWithTheirNumber) {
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
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        sim::EvemuRecording recording;
        std::string error;
        EXPECT_FALSE(sim::parseEvemu(in, &recording, &error)) << c.text;
        EXPECT_EQ(error.find(c.message), 0u) << error;
    }
}

// What evemu-record writes: a commented header, description lines, a
// banner, and a trailing comment on every event line.
TEST(EvemuRecording, ReadsEvemuRecordsOwnLayout) {
    sim::EvemuRecording recording;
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
TEST(EvemuRecording, ShippedRecordingsNameTheirDevices) {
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
        sim::EvemuRecording recording;
        std::string error;
        ASSERT_TRUE(sim::loadEvemu(std::string(RECORDINGS_DIR) + "/" + c.file, &recording, &error))
            << error;
        EXPECT_EQ(recording.device_name, c.device) << c.file;
        EXPECT_EQ(recording.frames.size(), c.frames) << c.file;
        for (const sim::EvemuRecording::Frame& frame : recording.frames)
            EXPECT_EQ(frame.events.back().type, EV_SYN) << c.file;
    }
}

TEST(EvemuRecording, WrittenRecordingReadsBackTheSameFrames) {
    sim::EvemuRecording original;
    original.device_name = "hrm_sensor";
    original.frames = {{100.25, {{EV_REL, 0, 159968}, {EV_ABS, 7, -1}, {EV_SYN, 0, 0}}},
                       {100.260001, {{EV_REL, 9, 3}, {EV_SYN, 0, 0}}}};
    std::stringstream text;
    sim::writeEvemu(text, original);
    EXPECT_NE(text.str().find("E: 0.000000 0002 0000 159968\t# EV_REL / REL_X"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("# ------------ SYN_REPORT (0) ---------- +10ms"), std::string::npos);
    sim::EvemuRecording read;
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

TEST(EvemuRecording, UnreadableFileIsReported) {
    sim::EvemuRecording recording;
    std::string error;
    EXPECT_FALSE(sim::loadEvemu("/nonexistent/recording.evemu", &recording, &error));
    EXPECT_EQ(error, "cannot read /nonexistent/recording.evemu");
    const std::string directory = ::testing::TempDir();
    EXPECT_FALSE(sim::loadEvemu(directory, &recording, &error));
    EXPECT_EQ(error, directory + ": read error");
}

TEST(EvemuPlayer, SendsTheFramesToTheDevice) {
    sim::Phone phone;
    NodeReader node(phone.grip().devPath());
    ASSERT_TRUE(node.opened());
    std::istringstream in(kRecording);
    sim::EvemuRecording recording;
    std::string error;
    ASSERT_TRUE(sim::parseEvemu(in, &recording, &error)) << error;
    sim::EvemuPlayer player(phone.grip(), recording);
    const std::vector<input_event> records = node.read(5);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].code, 9);
    EXPECT_EQ(records[0].value, 2);
    EXPECT_EQ(records[2].code, 15);
    EXPECT_EQ(records[4].type, EV_ABS);
    EXPECT_EQ(records[4].value, 7);
    // The player counts a frame once its write returned, which may be after
    // the reader took the records.
    for (int waited = 0; !player.finished() && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(player.framesSent(), 3);
}

TEST(GripKernel, ReportsGripChangesWhileEnabled) {
    sim::Phone phone;
    sim::GripKernel kernel(phone);
    NodeReader node(phone.grip().devPath());
    ASSERT_TRUE(node.opened());
    writeControl(sim::Phone::pollDelayPath(sim::Phone::kGripNumber), "20000000");
    writeControl(sim::Phone::enablePath(sim::Phone::kGripNumber), "1");
    // The hand takes the phone one second after enabling.
    const std::vector<input_event> records = node.read(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, EV_REL);
    EXPECT_EQ(records[0].code, 9);
    EXPECT_EQ(records[0].value, 2);
    EXPECT_EQ(records[1].type, EV_SYN);
    EXPECT_EQ(kernel.changesSent(), 1);
}

TEST(GripKernel, HandScheduleHoldsAndReleases) {
    EXPECT_FALSE(sim::GripKernel::gripped(0.5));
    EXPECT_TRUE(sim::GripKernel::gripped(1.0));
    EXPECT_TRUE(sim::GripKernel::gripped(2.1));
    EXPECT_FALSE(sim::GripKernel::gripped(2.2));
    EXPECT_TRUE(sim::GripKernel::gripped(4.5));
}

// The default run's scenario, as the program has it built in.
sim::Scenario defaultScenario() {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(simulator::loadScenario("", &scenario, &error)) << error;
    return scenario;
}

TEST(PpgSignal, AmbientCarriesEveryStatusCode) {
    sim::PpgSignal signal({72, "MAX86907", 1}, defaultScenario());
    std::map<int32_t, int> seen;
    std::vector<double> glitches;
    for (int i = 0; i < 1000; ++i) {
        const double t = i / 100.0;
        const sim::HrmSample sample = signal.sample(2, t);
        ++seen[sample.rel[1]];
        if (sample.rel[1] == sim::kAmbientI2cError) glitches.push_back(t);
    }
    // Once a second from 0.5 s; the one due at 3.5 s gives way to the glitch.
    EXPECT_EQ(seen[sim::kAmbientFlickerReady], 9);
    EXPECT_EQ(seen[sim::kAmbientPhotoWellFull], 40);  // 5.0 s to 5.4 s
    EXPECT_EQ(glitches, std::vector<double>({3.5}));
    EXPECT_GT(seen[sim::kAmbientOk], 900);
}

TEST(PpgSignal, ProximityCrossesTheChipsThreshold) {
    for (const char* chip : {"MAX86907", "MAX86907E", "ADPD143RI", "UNKNOWN"}) {
        sim::PpgSignal signal({72, chip, 1}, defaultScenario());
        const int32_t threshold = sim::PpgSignal::proxThreshold(chip);
        EXPECT_LT(signal.sample(3, 1.0).rel[0], threshold) << chip;
        EXPECT_GE(signal.sample(3, 3.0).rel[0], threshold) << chip;
    }
}

TEST(PpgSignal, RawSamplesSplitTheSumsOverTheChannels) {
    sim::PpgSignal signal({72, "ADPD143RI", 1});
    const sim::HrmSample sample = signal.sample(1, 0.3);
    int64_t red = 0, ir = 0;
    for (int i = 0; i < 4; ++i) {
        red += sample.abs[i];
        ir += sample.abs[i + 4];
    }
    EXPECT_NEAR(static_cast<double>(red), sample.rel[1], 4);
    EXPECT_NEAR(static_cast<double>(ir), sample.rel[0], 4);
    EXPECT_GT(sample.rel[0], sample.rel[1]);
}

}  // namespace

// The simulator's kernel side: evemu recordings, the grip controller and
// the PPG front end's signals, seen through the simulated phone's nodes.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "sim/EvemuReplay.h"
#include "sim/GeteventLog.h"
#include "sim/GripKernel.h"
#include "sim/Phone.h"
#include "sim/PpgSignal.h"
#include "tools/sensors-bio-sim/ScenarioFile.h"

namespace {

// Reads whole input_event records from a simulated evdev node.
class NodeReader {
public:
    // Opened without blocking, so a read that finds nothing returns at once and the waiting is
    // left to poll with its timeout. A failed open leaves -1 here, which opened reports and the
    // destructor skips.
    explicit NodeReader(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~NodeReader() {
        if (fd >= 0) close(fd);
    }
    bool opened() const { return fd >= 0; }

    // Records until `count` arrived or the generous timeout passed.
    std::vector<input_event> read(size_t count, int timeout_ms = 10000) {
        // May return fewer records than asked for after a timeout, or more, since a chunk takes up
        // to 16 at once. The callers therefore check the size before they index.
        std::vector<input_event> records;
        while (records.size() < count) {
            pollfd pfd{fd, POLLIN, 0};
            // The timeout applies to each wait, not to the whole call: it starts again whenever
            // records arrive.
            if (poll(&pfd, 1, timeout_ms) != 1) break;
            input_event chunk[16];
            // The leading :: is needed, because inside the class the member of the same name hides
            // the system call.
            const ssize_t n = ::read(fd, chunk, sizeof(chunk));
            // A wake-up that yields no data goes back to the wait instead of ending the
            // collection.
            if (n <= 0) continue;
            records.insert(records.end(), chunk, chunk + n / sizeof(input_event));
        }
        return records;
    }

private:
    int fd;
};

// Writes the text with its closing zero byte, hence the size plus one, in a single call. The
// function returns void because ASSERT needs that; a failed ASSERT leaves this helper but not the
// test that called it.
void writeControl(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.c_str(), text.size() + 1), static_cast<ssize_t>(text.size() + 1));
    close(fd);
}

// Three frames, at 10.0, 10.25 and 10.5 s, the last without a sync record. Type and code are
// hexadecimal, so 000f is 15, while the value is decimal. One time has a short fraction, 10.25,
// which must read the same as 10.250000.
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
    // The times stay as recorded and are not shifted to start at zero.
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
        // The beginning of the expected error; a case spells out more only where the quoted line
        // or the gap matters.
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

    // Covers a negative value with leading zeros and a tab before the trailing comment; neither
    // may make the line malformed.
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
        // Without a closing sync record a frame would be kept from whoever reads the device, so
        // the shipped files must have one on every frame.
        for (const sim::EvemuRecording::Frame& frame : recording.frames)
            EXPECT_EQ(frame.events.back().type, EV_SYN) << c.file;
    }
}

TEST(EvemuRecording, WrittenRecordingReadsBackTheSameFrames) {
    sim::EvemuRecording original;
    original.device_name = "hrm_sensor";
    // The first frame is at 100.25 s and the second 10.001 ms later. The writer counts from the
    // first frame, so they are written as 0.000000 and 0.010001, and the banner between them
    // rounds the step to +10ms.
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
    // Compared with a tolerance, because the difference of the two original times is not exact in
    // a double.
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

TEST(EvemuRecording, LongLinesAreRefusedQuotedInPart) {
    // About 3020 characters, which is under the 4096 cap, so the line is refused as malformed and
    // not as too long. The quotation stops after 40 characters: 22 up to the value and 18 sevens,
    // with dots to show the cut.
    const std::string long_event = "E: 0.000000 0002 0009 " + std::string(3000, '7') + "\n";
    std::istringstream in(long_event);
    sim::EvemuRecording recording;
    std::string error;
    EXPECT_FALSE(sim::parseEvemu(in, &recording, &error));
    EXPECT_EQ(error, "line 1: malformed event \"E: 0.000000 0002 0009 777777777777777777\"...");
    // A file without line ends is read no further than one line's cap.
    EXPECT_FALSE(sim::loadEvemu("/dev/zero", &recording, &error));
    EXPECT_EQ(error, "/dev/zero: line 1: longer than 4096 bytes");
}

// The description: the types and codes (B:), the axes (A:) and the axes'
// values (the comment block), written and read back.
TEST(EvemuRecording, DescriptionReadsBackWithTheAxesValues) {
    sim::EvemuRecording grip;
    std::string error;
    ASSERT_TRUE(
        sim::loadEvemu(RECORDINGS_DIR "/grip_sensor-evemu-record-layout.evemu", &grip, &error))
        << error;
    EXPECT_EQ(grip.codes[EV_REL], std::set<uint16_t>({9, 15}));
    EXPECT_EQ(grip.codes[EV_ABS], std::set<uint16_t>({9}));
    // Checked before the lookups below, because [] on a map would quietly add a missing axis with
    // empty values.
    ASSERT_EQ(grip.axes.count(9), 1u);
    EXPECT_EQ(grip.axes[9].maximum, 1);
    EXPECT_EQ(grip.axes[9].value, 0);

    // Changed from the file's 0, so that the value read back at the end can have come only from
    // the written text.
    grip.axes[9].value = 1;
    std::stringstream text;
    sim::writeEvemu(text, grip);
    // A mask has one bit per type or code, lowest first. In B: 00, 0d is bits 0, 2 and 3: sync,
    // relative and absolute. In B: 02, the second byte 82 has bits 1 and 7, which are codes 8 + 1
    // = 9 and 8 + 7 = 15. The A: line has the axis's limits but not its present value, which is
    // why the comment block must carry it.
    for (const char* line :
         {"#   Event type 3 (EV_ABS)\n", "#     Event code 9 (ABS_GAS)\n", "#       Value      1\n",
          "N: grip_sensor\n", "B: 00 0d 00 00 00 00 00 00 00\n", "B: 02 00 82 00 00 00 00 00 00\n",
          "B: 03 00 02 00 00 00 00 00 00\n", "A: 09 0 1 0 0 0\n"}) {
        EXPECT_NE(text.str().find(line), std::string::npos) << line << text.str();
    }
    sim::EvemuRecording read;
    ASSERT_TRUE(sim::parseEvemu(text, &read, &error)) << error;
    EXPECT_EQ(read.codes, grip.codes);
    EXPECT_EQ(read.axes[9].value, 1);
    EXPECT_EQ(read.axes[9].maximum, 1);
    EXPECT_EQ(read.frames.size(), grip.frames.size());
}

TEST(EvemuRecording, UnreadableFileIsReported) {
    sim::EvemuRecording recording;
    std::string error;
    std::string directory = ::testing::TempDir() + "evemu-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
    // directory then holds the real name.
    ASSERT_NE(mkdtemp(&directory[0]), nullptr);
    // Inside the test's own fresh directory, so missing whatever the machine holds.
    const std::string missing = directory + "/recording.evemu";
    EXPECT_FALSE(sim::loadEvemu(missing, &recording, &error));
    EXPECT_EQ(error, "cannot read " + missing);
    // A directory exists but has no lines to read, so it gets a different message from a missing
    // file.
    EXPECT_FALSE(sim::loadEvemu(directory, &recording, &error));
    EXPECT_EQ(error, directory + ": read error");
    // rmdir removes only an empty directory, which this one still is: the test created nothing in
    // it.
    rmdir(directory.c_str());
}

// A recording played into the grip device, read through an open of its node.
class GripReplay : public testing::Test {
protected:
    // The phone is declared before the reader and so is built first; its grip device has to exist
    // before the node can be opened.
    GripReplay() : node(phone.grip().devPath()) {}

    // The first `count` records the reader gets once the text plays.
    std::vector<input_event> play(const std::string& text, size_t count) {
        std::istringstream in(text);
        sim::EvemuRecording recording;
        std::string error;
        // EXPECT and not ASSERT, because an ASSERT cannot stand in a function that returns a
        // value.
        EXPECT_TRUE(sim::parseEvemu(in, &recording, &error)) << error;
        EXPECT_TRUE(node.opened());
        // The reader already has the node open at this point, so it is there for the first frame.
        // The player is kept in the fixture and goes on after this function returns.
        player = std::make_unique<sim::EvemuPlayer>(phone.grip(), recording);
        return node.read(count);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // player goes before the reader and the phone whose device it plays into.
    sim::Phone phone;
    NodeReader node;
    std::unique_ptr<sim::EvemuPlayer> player;
};

TEST_F(GripReplay, SendsTheFramesToTheDevice) {
    // The first two frames have two records each, which makes the four asked for. The fifth record
    // of the text is the one without a sync.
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
    // The wait above gives up after about two seconds, so a player that hangs fails here instead
    // of stopping the test run. The count includes the last, unsynced frame.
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
    // Seven records go in and four come out. The axis already stands at 1, so the first ABS_GAS 1
    // is no change and its frame, left empty, is dropped with it. The relative 0 at 1.01 s is
    // dropped as no movement, leaving code 15 and its sync. The axis's 0 at 1.02 s is a change and
    // passes with its sync. Had the axis not started at 1, the first record would be code 9.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].code, 15);
    EXPECT_EQ(records[1].code, SYN_REPORT);
    EXPECT_EQ(records[2].type, EV_ABS);
    EXPECT_EQ(records[2].value, 0);
    EXPECT_EQ(records[3].code, SYN_REPORT);
}

bool anyDevice(const std::string&) {
    return true;
}

// The filter parseGetevent asks by device name: devices it turns down are listed in the log's
// skipped entries, and their records are left out.
bool phoneDevice(const std::string& name) {
    return name == "hrm_sensor" || name == "grip_sensor" || name == "meta_event";
}

// The shipped logs as a phone's getevent printed them: labelled with times
// and Windows line ends, and numeric without times.
TEST(GeteventLog, ReadsLabelledAndNumericLogsOfSeveralDevices) {
    // devices and frames run in parallel, one entry for each recording in the order of the log.
    // skipped holds the node and the quoted name of the devices the filter turned down.
    const struct {
        const char* file;
        bool timed;
        std::vector<std::string> devices;
        std::vector<size_t> frames;
        std::vector<std::string> skipped;
    } cases[] = {
        {"phone-getevent-lt.txt",
         true,
         {"hrm_sensor", "grip_sensor"},
         {7, 2},
         {"/dev/input/event0 \"gpio-keys\"", "/dev/input/event5 \"sec_touchscreen\""}},
        {"phone-getevent-numeric.txt",
         false,
         {"meta_event", "hrm_sensor"},
         {1, 4},
         {"/dev/input/event0 \"qpnp_pon\""}},
    };
    for (const auto& c : cases) {
        std::ifstream in(std::string(RECORDINGS_DIR) + "/" + c.file);
        sim::GeteventDevices log;
        std::string error;
        ASSERT_TRUE(sim::parseGetevent(in, phoneDevice, &log, &error)) << c.file << ": " << error;
        EXPECT_EQ(log.skipped, c.skipped) << c.file;
        // An ASSERT, since the loop below indexes the recordings by the expected count.
        ASSERT_EQ(log.recordings.size(), c.devices.size()) << c.file;
        for (size_t d = 0; d < c.devices.size(); ++d) {
            EXPECT_EQ(log.recordings[d].device_name, c.devices[d]) << c.file;
            EXPECT_EQ(log.recordings[d].frames.size(), c.frames[d])
                << c.file << " " << c.devices[d];
            EXPECT_EQ(log.recordings[d].timed, c.timed) << c.file;
        }
    }
    std::ifstream in(RECORDINGS_DIR "/phone-getevent-lt.txt");
    sim::GeteventDevices log;
    std::string error;
    ASSERT_TRUE(sim::parseGetevent(in, phoneDevice, &log, &error)) << error;
    const sim::EvemuRecording& hrm = log.recordings[0];
    EXPECT_EQ(hrm.node, "/dev/input/event1");
    // The time of the log's own clock is kept, as with an evemu recording.
    EXPECT_DOUBLE_EQ(hrm.frames[0].seconds, 4711.25);
    ASSERT_EQ(hrm.frames[0].events.size(), 6u);
    EXPECT_EQ(hrm.frames[0].events[0].value, 160241);
    // The labelled log gives codes by name, so this value shows that the name was looked up as a
    // relative axis.
    EXPECT_EQ(hrm.frames[0].events[4].code, REL_RY);
    EXPECT_EQ(hrm.frames[0].events[5].type, EV_SYN);
}

TEST(GeteventLog, ReadsLabelsKeysAndTwosComplement) {
    // A log of one device, so its records need not name the node. Types and codes may be labels or
    // hexadecimal numbers, mixed within a line. DOWN, UP and REPEAT stand for 1, 0 and 2. Values
    // are 32 bits in two's complement: ffffffff is -1 and 7fffffff is the largest positive value.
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
    const std::vector<sim::EvemuRecording::Frame>& frames = log.recordings[0].frames;
    // The sync record closes the first frame; the four records after it form a second one although
    // the log ends without a sync.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].events[0].type, EV_KEY);
    EXPECT_EQ(frames[0].events[0].code, 0x72);
    EXPECT_EQ(frames[0].events[0].value, 1);
    EXPECT_EQ(frames[1].events[0].value, 0);
    EXPECT_EQ(frames[1].events[1].value, 2);
    EXPECT_EQ(frames[1].events[2].code, REL_MISC);
    EXPECT_EQ(frames[1].events[2].value, -1);
    EXPECT_EQ(frames[1].events[3].value, INT32_MAX);
}

TEST(GeteventLog, RejectsMalformedLinesWithTheirNumber) {
    const std::string two =
        "add device 1: /dev/input/event1\n  name:     \"hrm_sensor\"\n"
        "add device 2: /dev/input/event2\n  name:     \"grip_sensor\"\n";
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
    // 1000000001 in hexadecimal is more than 32 bits and would pass as 1 if it were cut. The last
    // two cases contain no malformed line: one has only a failed open, the other only a device
    // that the filter turns down, and a log with nothing left is still an error, without a line
    // number.
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        sim::GeteventDevices log;
        std::string error;
        EXPECT_FALSE(sim::parseGetevent(in, phoneDevice, &log, &error)) << c.text;
        EXPECT_EQ(error.find(c.message), 0u) << error;
    }
}

TEST(GeteventLog, WrittenLogReadsBackTheSameRecords) {
    sim::EvemuRecording hrm, grip;
    hrm.device_name = "hrm_sensor";
    hrm.node = "/dev/input/event1";
    // The grip's frame at 812.26 falls between these two, so the writer has to merge the devices
    // and cannot write one after the other.
    hrm.frames = {{812.25, {{EV_REL, 0, 159968}, {EV_ABS, 7, -1}, {EV_SYN, 0, 0}}},
                  {812.27, {{EV_REL, 9, 4}, {EV_SYN, 0, 0}}}};
    grip.device_name = "grip_sensor";
    grip.node = "/dev/input/event2";
    grip.frames = {{812.26, {{EV_REL, 9, 2}, {EV_SYN, 0, 0}}}};
    std::stringstream text;
    sim::writeGetevent(text, {hrm, grip});
    // rfind from position 0 can match only at the very start, so this checks that the device
    // headers come first.
    EXPECT_EQ(text.str().rfind("add device 1: /dev/input/event1\n  name:     \"hrm_sensor\"\n", 0),
              0u)
        << text.str();
    // Values are written as eight hexadecimal digits, so -1 becomes ffffffff; axis 7 gets its
    // name, ABS_RUDDER.
    EXPECT_NE(text.str().find("[     812.250000] /dev/input/event1: EV_ABS       ABS_RUDDER   "
                              "        ffffffff\n"),
              std::string::npos)
        << text.str();
    // Interleaved by time, as getevent prints several devices.
    EXPECT_LT(text.str().find("/dev/input/event2: EV_REL"), text.str().find("000004"));
    sim::GeteventDevices log;
    std::string error;
    ASSERT_TRUE(sim::parseGetevent(text, anyDevice, &log, &error)) << error;
    ASSERT_EQ(log.recordings.size(), 2u);
    // The recordings come back in the order of the "add device" lines, which is the order given to
    // the writer.
    const sim::EvemuRecording* originals[] = {&hrm, &grip};
    for (size_t d = 0; d < 2; ++d) {
        const sim::EvemuRecording& read = log.recordings[d];
        EXPECT_EQ(read.device_name, originals[d]->device_name);
        EXPECT_EQ(read.node, originals[d]->node);
        ASSERT_EQ(read.frames.size(), originals[d]->frames.size());
        for (size_t f = 0; f < read.frames.size(); ++f) {
            // The log has six decimals, so a time can be off by a microsecond at most.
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

TEST(Scenario, TheLatestStepHoldsAndRepeatsRepeat) {
    // Text after a # is dropped, on a line of its own or behind a step, and empty lines are passed
    // over. Steps may stand in any order of time.
    std::istringstream in(
        "# a comment\n"
        "\n"
        "0.0 heart-rate 60\n"
        "2.0 heart-rate 90   # faster\n"
        "1.5 finger off\n"
        "3.0 finger on\n"
        "3.0 proximity far\n"
        "1.0 grip on every 3\n"
        "2.2 grip off every 3\n"
        "0.5 light 800 flicker 120\n"
        "4.0 light 60000\n"
        "1.0 light-error every 2\n");
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::Scenario::parse(in, "test.scenario", &scenario, &error)) << error;
    // Gives the values for the time before the first step of a kind. What is not set here, such as
    // the finger and the light, keeps the default of Conditions.
    sim::Conditions start;
    start.heart_rate_bpm = 72;
    start.flicker_hz = 100;
    const struct {
        double t;
        double bpm;
        bool finger;
        bool near;
        bool grip;
        double lux;
        int flicker;
        long errors;
    } cases[] = {
        {0.0, 60, true, false, false, 420, 100, 0},  {0.5, 60, true, false, false, 800, 120, 0},
        {1.0, 60, true, false, true, 800, 120, 1},   {1.6, 60, false, false, true, 800, 120, 1},
        {2.5, 90, false, false, false, 800, 120, 1}, {3.0, 90, true, false, false, 800, 120, 2},
        {4.5, 90, true, false, true, 60000, 120, 2}, {5.3, 90, true, false, false, 60000, 120, 3},
    };
    // At 1.6 s the finger has been off since 1.5. At 2.5 s the rate is 90 from 2.0 on and the grip
    // is gone since 2.2. A step counts from its own instant: at 1.0 the grip is already on and one
    // light error is counted.
    for (const auto& c : cases) {
        const sim::Conditions now = scenario.at(c.t, start);
        EXPECT_EQ(now.heart_rate_bpm, c.bpm) << c.t;
        EXPECT_EQ(now.finger, c.finger) << c.t;
        EXPECT_EQ(now.near, c.near) << c.t;
        EXPECT_EQ(now.grip, c.grip) << c.t;
        EXPECT_EQ(now.light_lux, c.lux) << c.t;
        EXPECT_EQ(now.flicker_hz, c.flicker) << c.t;
        EXPECT_EQ(now.light_errors, c.errors) << c.t;
    }
    // A finger on the window is near the proximity window too.
    std::istringstream finger("1.0 finger on\n");
    ASSERT_TRUE(sim::Scenario::parse(finger, "f", &scenario, &error)) << error;
    // Before the step the default conditions have the finger on but nothing near, so the nearness
    // at 1.0 s comes from the step and not from the default.
    EXPECT_FALSE(scenario.at(0.5, sim::Conditions()).near);
    EXPECT_TRUE(scenario.at(1.0, sim::Conditions()).near);
}

TEST(Scenario, BadLineNamesFileLineAndWhatWasExpected) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"1.5 finger maybe", "s:2: expected finger on or finger off: \"1.5 finger maybe\""},
        {"0x10 grip on", "s:2: expected a time in seconds from 0 to 86400, not \"0x10\""},
        {"-1 grip on", "s:2: expected a time in seconds"},
        {"86400.5 grip on", "s:2: expected a time in seconds"},
        {"1.0 grip", "s:2: expected grip on or grip off"},
        {"1.0 heart-rate 300", "s:2: expected heart-rate BPM, from 30 to 220"},
        {"1.0 heart-rate 7e1", "s:2: expected heart-rate BPM"},
        {"1.0 light bright", "s:2: expected light LUX"},
        {"1.0 light 800 flicker 12.5", "s:2: expected light LUX"},
        {"1.0 light 800 flicker 600", "s:2: expected light LUX"},
        {"1.0 light-error now", "s:2: expected light-error alone"},
        {"1.0 proximity close", "s:2: expected proximity near or proximity far"},
        {"1.0 grip on every 0", "s:2: expected seconds from 0.01 to 86400 after every"},
        {"1.0 dance",
         "s:2: expected heart-rate, finger, proximity, grip, light or light-error after "
         "the time, not \"dance\""},
        {"1.0", "s:2: expected heart-rate, finger"},
        {"1.0 \x1b[2J",
         "s:2: expected heart-rate, finger, proximity, grip, light or light-error "
         "after the time, not \"\\x1b[2J\""},
    };
    for (const auto& c : cases) {
        // The good line in front is not enough for success: one bad line makes the parse fail as a
        // whole.
        std::istringstream in(std::string("0.0 grip on\n") + c.line + "\n");
        sim::Scenario scenario;
        std::string error;
        EXPECT_FALSE(sim::Scenario::parse(in, "s", &scenario, &error)) << c.line;
        EXPECT_EQ(error.find(c.message), 0u) << error;
    }
}

// The surroundings as the PPG front end sees them.
TEST(PpgSignal, FollowsTheScenario) {
    std::istringstream in("1.0 finger off\n2.0 finger on\n3.0 light 1500\n");
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::Scenario::parse(in, "s", &scenario, &error)) << error;
    // The signal asks the scenario for the conditions at the sample's time. The first argument of
    // sample picks what is measured: in these checks 1 gives the LED sums, 2 the light and 3 the
    // proximity level.
    sim::PpgSignal signal({72, "MAX86907", 1}, scenario, 100);
    // The threshold depends on the chip, so it is asked for by the same name as the signal was
    // given.
    const int32_t threshold = sim::PpgSignal::proxThreshold("MAX86907");
    // With the finger on, the sums carry the LEDs' light through the tissue;
    // without it only stray light, and nothing is near the window.
    EXPECT_GT(signal.sample(1, 0.5).rel[0], 100000);
    EXPECT_LT(signal.sample(1, 1.5).rel[0], 10000);
    EXPECT_GT(signal.sample(1, 2.5).rel[0], 100000);
    EXPECT_LT(signal.sample(3, 1.5).rel[0], threshold);
    EXPECT_GE(signal.sample(3, 2.5).rel[0], threshold);
    // The margins are wide because a sample is not the bare light level; they are still narrow
    // enough to tell the default 420 before the step at 3.0 s from the 1500 after it.
    EXPECT_NEAR(signal.sample(2, 2.9).rel[0], 420, 120);
    EXPECT_NEAR(signal.sample(2, 3.1).rel[0], 1500, 400);
}

TEST(GripKernel, ReportsGripChangesWhileEnabled) {
    sim::Phone phone;
    sim::GripKernel kernel(phone);
    // Opened before the enable is written, so the first change finds a reader.
    NodeReader node(phone.grip().devPath());
    ASSERT_TRUE(node.opened());
    writeControl(sim::Phone::pollDelayPath(sim::Phone::kGripNumber), "20000000");
    writeControl(sim::Phone::enablePath(sim::Phone::kGripNumber), "1");
    // The hand takes the phone one second after enabling.
    const std::vector<input_event> records = node.read(2);
    // The change is one relative record and its sync. By the hand's schedule the release comes 1.2
    // s after the grip, so a prompt read gets this change alone.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, EV_REL);
    EXPECT_EQ(records[0].code, 9);
    EXPECT_EQ(records[0].value, 2);
    EXPECT_EQ(records[1].type, EV_SYN);
    EXPECT_EQ(kernel.changesSent(), 1);
}

// The start of a hold counts as held and its end does not: 1.0 s is held, 2.2 s is free. The hand
// returns later and holds again at 4.5 s. The function needs no kernel or phone, only the time.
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
    // EXPECT, because this function returns a value; a failed load marks the test as failed but
    // still hands the scenario back.
    EXPECT_TRUE(simulator::loadScenario("", &scenario, &error)) << error;
    return scenario;
}

TEST(PpgSignal, AmbientCarriesEveryStatusCode) {
    sim::PpgSignal signal({72, "MAX86907", 1}, defaultScenario());
    std::map<int32_t, int> seen;
    std::vector<double> glitches;
    for (int i = 0; i < 1000; ++i) {
        // Computed from the index instead of adding 0.01 each time, so 350 / 100.0 is exactly 3.5
        // and the list of glitches can be compared for equality. The 1000 samples run from 0 to
        // 9.99 s.
        const double t = i / 100.0;
        const sim::HrmSample sample = signal.sample(2, t);
        // In ambient samples the second value carries the status code. A code met for the first
        // time starts from 0, since [] on the map adds it so.
        ++seen[sample.rel[1]];
        if (sample.rel[1] == sim::kAmbientI2cError) glitches.push_back(t);
    }
    // Once a second from 0.5 s; the one due at 3.5 s gives way to the glitch.
    EXPECT_EQ(seen[sim::kAmbientFlickerReady], 9);
    EXPECT_EQ(seen[sim::kAmbientPhotoWellFull], 40);  // 5.0 s to 5.4 s
    EXPECT_EQ(glitches, std::vector<double>({3.5}));
    // Taking away 9 flicker reports, 40 full wells and 1 glitch leaves 950 samples; the bound
    // leaves some room below that.
    EXPECT_GT(seen[sim::kAmbientOk], 900);
}

TEST(PpgSignal, ProximityCrossesTheChipsThreshold) {
    // A name that is no known chip is included, so it too must get a threshold that its own signal
    // crosses.
    for (const char* chip : {"MAX86907", "MAX86907E", "ADPD143RI", "UNKNOWN"}) {
        sim::PpgSignal signal({72, chip, 1}, defaultScenario());
        const int32_t threshold = sim::PpgSignal::proxThreshold(chip);
        // In the default scenario nothing is near at 1 s and something is at 3 s. Reaching the
        // threshold exactly counts as near, hence GE below.
        EXPECT_LT(signal.sample(3, 1.0).rel[0], threshold) << chip;
        EXPECT_GE(signal.sample(3, 3.0).rel[0], threshold) << chip;
    }
}

TEST(PpgSignal, RawSamplesSplitTheSumsOverTheChannels) {
    sim::PpgSignal signal({72, "ADPD143RI", 1});
    const sim::HrmSample sample = signal.sample(1, 0.3);
    int64_t red = 0, ir = 0;
    // The first four axes are the red channels and the next four the infrared ones, while the sums
    // stand the other way round: infrared in rel[0], red in rel[1].
    for (int i = 0; i < 4; ++i) {
        red += sample.abs[i];
        ir += sample.abs[i + 4];
    }
    // Splitting a sum into four whole numbers can lose a fraction in each, so the parts may differ
    // from the sum by up to 4.
    EXPECT_NEAR(static_cast<double>(red), sample.rel[1], 4);
    EXPECT_NEAR(static_cast<double>(ir), sample.rel[0], 4);
    EXPECT_GT(sample.rel[0], sample.rel[1]);
}

}  // namespace

// The PPG debug capture of the heart-rate driver, on the simulated phone and
// a private tmpfs on /data.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <android/log.h>

#include "drivers/hrm/HrmSensor_common.h"
#include "sim/Phone.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/KnownErrors.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateData.h"

namespace {

constexpr int kDebug = ANDROID_LOG_DEBUG;
const std::string kTag = "SensorsBio";
const std::string kDirPath = "/data/HRM_debug";
const std::string kDir = kDirPath + "/";
// A single piece for both chip families: the whole header for one, the end of the header for the
// other.
const std::string kSumsHeader = "SUM-IR, SUM-R, IR-LED, R-LED\n";

// Each piece of the file followed by its NUL byte.
std::string pieces(const std::vector<std::string>& texts) {
    // The NULs are part of the expected file content: {"a", "b"} gives four bytes.
    std::string out;
    for (const auto& text : texts) out += text + '\0';
    return out;
}

// Copies the stream buffer whole, so NUL bytes survive. A file that cannot be opened gives an
// empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Lists the names ending in ".csv", sorted because readdir promises no order. A missing directory
// gives an empty list, and a name that is just ".csv" is left out.
std::vector<std::string> captureFiles() {
    std::vector<std::string> names;
    DIR* dir = opendir(kDir.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Descriptors of this process open on files in the capture directory.
int openCaptureDescriptors() {
    // Counts the descriptor links whose target begins with the capture directory and its slash.
    // The descriptor that opendir itself holds points into /proc and is not counted.
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (const dirent* entry = readdir(dir)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
        if (len > 0 && std::string(target, len).rfind(kDir, 0) == 0) ++count;
    }
    closedir(dir);
    return count;
}

// Formats a time as the capture file name does: local time, eight date digits, a dash and six time
// digits.
std::string stampAt(time_t when) {
    tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    return stamp;
}

// The header is kept as the pieces it is written in; more than one piece marks the family whose
// rows also carry channel columns.
struct ChipCase {
    const char* chip;
    std::vector<std::string> header;
};

// GoogleTest finds this by argument-dependent lookup and prints the chip name in failures instead
// of raw bytes.
void PrintTo(const ChipCase& c, std::ostream* os) {
    *os << c.chip;
}

const ChipCase kMaxim{"MAX86907E", {kSumsHeader}};
const ChipCase kAdi{"ADPD143RI",
                    {"IRCh1, ", "IRCh2, ", "IRCh3, ", "IRCh4, ", "RCh1, ", "RCh2, ", "RCh3, ",
                     "RCh4, ", kSumsHeader}};

class CaptureTest : public ::testing::Test {
protected:
    // These tests delete and recreate a directory under /data, so they run only when /data is
    // private to them. Otherwise the test fails on CI and is skipped elsewhere; both macros return
    // from here, so the removal below is not reached.
    void SetUp() override {
        std::string problem = test::privateDataProblem();
        if (!problem.empty()) {
            if (test::onCi()) FAIL() << problem;
            GTEST_SKIP() << problem;
        }
        // Clears what an earlier test left, since TearDown keeps the files.
        std::filesystem::remove_all(kDirPath);
    }

    // The phone with its debug switch on and a driver at debug level 1.
    void start(const std::string& chip) {
        // The driver goes before the phone it works on, and the old phone before the new one:
        // assigning from make_unique alone would build the second while the first still existed.
        driver.reset();
        phone.reset();
        sim::PhoneConfig config;
        config.chip = chip;
        phone = std::make_unique<sim::Phone>(config);
        setDebugSwitch(3);
        // The low byte fills the first LED column and the high byte the second, so this content
        // ends each row with 0x1F, 0x2A.
        phone->testbed().writeFile(kernel::path::kLedCurrent, "2A1F\n");
        // The debug level, like the files above, is in place before the driver is constructed.
        setenv("ro.debug_level", DEBUG_LEVEL_MID, 1);
        test::expectNoFlickerLibrary().anyTimes();
        driver = std::make_unique<HrmSensor_common>();
        // Drops what construction logged, so tests can compare the whole log with the lines of
        // their own calls.
        log.clear();
    }

    void setDebugSwitch(int value) {
        phone->testbed().writeFile(kernel::path::kHrmDebug, std::to_string(value) + "\n");
    }

    std::string onlyCapture() {
        // Uses EXPECT because ASSERT cannot be used in a function that returns a value; with no
        // file the result is an empty string.
        std::vector<std::string> files = captureFiles();
        EXPECT_EQ(files.size(), 1u) << testing::PrintToString(files);
        return files.empty() ? "" : readFile(kDir + files[0]);
    }

    std::vector<std::string> logged() const { return log.messages(kTag); }

    void TearDown() override {
        driver.reset();
        phone.reset();
    }

    test::LogCapture log;
    std::unique_ptr<sim::Phone> phone;
    std::unique_ptr<HrmSensor_common> driver;
};

// The switch file is read again on each logPPGData() call, so changing it between calls takes
// effect at once. With 0 a start is refused before the directory is even created; with 4 a stop is
// refused and the open file stays in use.
TEST_F(CaptureTest, DebugSwitchOffGatesOpeningAndClosing) {
    start(kMaxim.chip);
    setDebugSwitch(0);
    EXPECT_EQ(driver->logPPGData(1), 0);
    EXPECT_FALSE(std::filesystem::exists(kDirPath));
    EXPECT_EQ(logged(), std::vector<std::string>{"D/HrmSensor_common::hrm_debug : 0"});

    setDebugSwitch(3);
    ASSERT_EQ(driver->logPPGData(1), 1);
    setDebugSwitch(4);
    EXPECT_EQ(driver->logPPGData(0), 0);
    unsigned int channels[8] = {};
    driver->saveChData(channels, 1, 2);
    EXPECT_EQ(onlyCapture(), pieces({kSumsHeader, "1, 2, 0x1F, 0x2A\n"}))
        << "a refused stop leaves the file taking rows";
}

TEST_F(CaptureTest, OpensAStampedFileInAPrivateDirectory) {
    start(kMaxim.chip);
    // The clock may tick during the call, so it is read on both sides and a name is accepted for
    // each second in between.
    time_t before = time(nullptr);
    ASSERT_EQ(driver->logPPGData(1), 1);
    time_t after = time(nullptr);

    std::set<std::string> expected;
    for (time_t when = before; when <= after; ++when)
        expected.insert(std::string("MAX86907E_ppg_") + stampAt(when) + ".csv");
    std::vector<std::string> files = captureFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(expected.count(files[0]), 1u) << files[0];

    struct stat st;
    ASSERT_EQ(stat(kDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Also fixes the order: earlier captures are removed before the new file is opened, so the new
    // one is not among those deleted.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "D/HrmSensor_common::hrm_debug : 3",
                            "D/HrmSensor_common::open csv",
                            "D/HrmSensor_common::remove previous data",
                            "D/HrmSensor_common::open PPG_data O_NONBLOCK mode",
                        }));

    log.clear();
    // The directory is there from the first start, so creating it again fails; that is logged, and
    // the capture still opens.
    ASSERT_EQ(driver->logPPGData(1), 1);
    EXPECT_TRUE(log.contains(kDebug, kTag, "HrmSensor_common::HRM_debug file already exist"));
}

TEST_F(CaptureTest, ClosingTwiceClosesOnce) {
    start(kMaxim.chip);
    ASSERT_EQ(driver->logPPGData(1), 1);
    EXPECT_EQ(openCaptureDescriptors(), 1);
    EXPECT_EQ(driver->logPPGData(0), 1);
    EXPECT_EQ(openCaptureDescriptors(), 0);
    // With nothing left to close the result is 0, but the close line is logged again, hence the
    // count of 2.
    EXPECT_EQ(driver->logPPGData(0), 0);
    EXPECT_EQ(log.count(kDebug, kTag, "HrmSensor_common::close csv"), 2);
}

TEST_F(CaptureTest, ReopeningClosesTheEarlierFile) {
    start(kMaxim.chip);
    ASSERT_EQ(driver->logPPGData(1), 1);
    ASSERT_EQ(driver->logPPGData(1), 1);
    // One descriptor after two starts: the first file was closed, not left open beside the second.
    EXPECT_EQ(openCaptureDescriptors(), 1);
}

TEST_F(CaptureTest, UnopenableFileTakesNoRows) {
    start(kMaxim.chip);
    // A plain file where the directory belongs: mkdir and open both fail.
    std::ofstream(kDirPath) << "in the way";
    EXPECT_EQ(driver->logPPGData(1), 0);
    EXPECT_TRUE(log.contains(kDebug, kTag, "HrmSensor_common::HRM_debug file already exist"));
    EXPECT_TRUE(log.contains(kDebug, kTag, "HrmSensor_common::PPGData file open error."));
    unsigned int channels[8] = {};
    // With no file open the row must be dropped; the blocking file's unchanged content shows that
    // it went nowhere.
    driver->saveChData(channels, 1, 2);
    EXPECT_EQ(readFile(kDirPath), "in the way");
    EXPECT_EQ(openCaptureDescriptors(), 0);
}

// Without the marker, starting a capture deletes old.csv and the link, but not the text file, the
// hidden file or the directory named runs.csv. With it, everything stays.
TEST_F(CaptureTest, KeepMarkerDecidesWhetherEarlierCapturesGo) {
    const struct {
        bool marker;
        bool old_capture_stays;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker ? "marker" : "no marker");
        std::filesystem::remove_all(kDirPath);
        std::filesystem::create_directories(kDir + "runs.csv");
        std::ofstream(kDir + "old.csv") << "earlier";
        std::ofstream(kDir + "notes.txt") << "kept";
        // What "*.csv" leaves out, and a link that must not be followed.
        std::ofstream(kDir + ".hidden.csv") << "kept";
        // Placed beside the capture directory, not in it, to show that removing the link leaves
        // its target intact.
        const std::string target = kDirPath + std::string("-target.csv");
        std::ofstream(target) << "outside";
        std::filesystem::create_symlink(target, kDir + "link.csv");
        // An empty file is enough: what counts is that it exists, not what it holds.
        if (c.marker) std::ofstream(kDir + "hrm_debug") << "";
        start(kMaxim.chip);

        ASSERT_EQ(driver->logPPGData(1), 1);
        EXPECT_EQ(std::filesystem::exists(kDir + "old.csv"), c.old_capture_stays);
        // Asks about the link itself; exists() would follow it to the target.
        EXPECT_EQ(std::filesystem::is_symlink(kDir + "link.csv"), c.old_capture_stays);
        EXPECT_EQ(log.contains(kDebug, kTag, "HrmSensor_common::remove previous data"), !c.marker);
        EXPECT_TRUE(std::filesystem::exists(kDir + "notes.txt"));
        EXPECT_TRUE(std::filesystem::exists(kDir + ".hidden.csv"));
        EXPECT_EQ(readFile(target), "outside");
        EXPECT_TRUE(std::filesystem::is_directory(kDir + "runs.csv")) << "only files are removed";
        // Clearing the capture directory does not reach this file, and a later test that lists
        // /data expects nothing there but that directory.
        std::filesystem::remove(target);
    }
}

TEST_F(CaptureTest, ChipNameStaysOneFileNameInTheDirectory) {
    const struct {
        const char* chip;
        const char* file_prefix;
    } cases[] = {
        // One level up only: a regression would still land in the private /data.
        {"../x", ".._x_ppg_"},
        {"a/b", "a_b_ppg_"},
        {"..", ".._ppg_"},
        {"MAX86907B", "MAX86907B_ppg_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        std::filesystem::remove_all(kDirPath);
        start(c.chip);
        ASSERT_EQ(driver->logPPGData(1), 1);
        std::vector<std::string> files = captureFiles();
        ASSERT_EQ(files.size(), 1u);
        // Each slash becomes an underscore and dots are kept, so "../x" turns into ".._x". A match
        // of rfind at position 0 means "begins with".
        EXPECT_EQ(files[0].rfind(c.file_prefix, 0), 0u) << files[0];
        std::vector<std::string> in_data;
        for (const auto& entry : std::filesystem::directory_iterator("/data"))
            in_data.push_back(entry.path().string());
        // The full listing of /data shows that no chip name placed a file outside the capture
        // directory.
        EXPECT_EQ(in_data, std::vector<std::string>{"/data/HRM_debug"});
    }
}

// The current is read afresh for each row, so one open capture can go through all the contents.
// "1f" sets just the low byte and is printed in upper case; text that is not a number gives zeros,
// as a missing file does.
TEST_F(CaptureTest, LedCurrentFillsTheLastTwoColumns) {
    const struct {
        const char* content;  // null: no file
        const char* row;
    } cases[] = {
        {"2A1F\n", "7, 8, 0x1F, 0x2A\n"}, {"1f\n", "7, 8, 0x1F, 0x00\n"},
        {"0000\n", "7, 8, 0x00, 0x00\n"}, {"garbage\n", "7, 8, 0x00, 0x00\n"},
        {nullptr, "7, 8, 0x00, 0x00\n"},
    };
    start(kMaxim.chip);
    ASSERT_EQ(driver->logPPGData(1), 1);
    std::vector<std::string> expected{kSumsHeader};
    int missing = 0;
    for (const auto& c : cases) {
        if (c.content != nullptr) {
            phone->testbed().writeFile(kernel::path::kLedCurrent, c.content);
        } else {
            phone->testbed().remove(kernel::path::kLedCurrent);
            ++missing;
        }
        unsigned int channels[8] = {};
        driver->saveChData(channels, 7, 8);
        expected.push_back(c.row);
    }
    EXPECT_EQ(onlyCapture(), pieces(expected));
    // Only the missing file logs an error; the unreadable content becomes zeros without one.
    test::expectError("HrmSensor_common::led_current file open error.").times(missing);
}

class CaptureRows : public CaptureTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(CaptureRows, HeaderAndRowsOfTheChipFamily) {
    const ChipCase& chip = GetParam();
    start(chip.chip);
    // Distinct values reveal the column order: elements 4 to 7 are written first, then 0 to 3. The
    // last element has all bits set to show that channels are printed signed, as -1.
    unsigned int channels[8] = {10, 11, 12, 13, 14, 15, 16, 0xFFFFFFFFu};
    driver->saveChData(channels, 5, 6);  // no file yet: nothing to write to
    ASSERT_EQ(driver->logPPGData(1), 1);
    driver->saveChData(channels, 1200, 1300);
    driver->saveChData(channels, -3, 0);

    std::vector<std::string> expected = chip.header;
    const bool adi = chip.header.size() > 1;
    // Two rows for the two calls made after opening; the call made before it must leave no trace.
    for (const char* sums : {"1200, 1300, 0x1F, 0x2A\n", "-3, 0, 0x1F, 0x2A\n"}) {
        if (adi) {
            // IR channels 1 to 4, then RED 1 to 4, printed signed.
            for (const char* value :
                 {"14, ", "15, ", "16, ", "-1, ", "10, ", "11, ", "12, ", "13, "})
                expected.push_back(value);
        }
        // Comes last in either family, because this piece carries the newline that ends the row.
        expected.push_back(sums);
    }
    EXPECT_EQ(onlyCapture(), pieces(expected));
}

INSTANTIATE_TEST_SUITE_P(ChipFamilies, CaptureRows, ::testing::Values(kMaxim, kAdi),
                         [](const ::testing::TestParamInfo<ChipCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name suffix, which both chip names satisfy.
                             return std::string(info.param.chip);
                         });

TEST_F(CaptureTest, RowsNeverStraddleAReopening) {
    start(kMaxim.chip);
    ASSERT_EQ(driver->logPPGData(1), 1);
    std::atomic<bool> done{false};
    // Keeps writing rows while the main thread closes and reopens the capture 20 times; rows that
    // arrive while no file is open are dropped.
    std::thread rows([&] {
        unsigned int channels[8] = {};
        while (!done) driver->saveChData(channels, 1200, 1300);
    });
    for (int i = 0; i < 20; ++i) {
        driver->logPPGData(0);
        driver->logPPGData(1);
    }
    // The writer is stopped and joined before the final close, and so before TearDown destroys the
    // driver it uses.
    done = true;
    rows.join();
    driver->logPPGData(0);

    // Every file (a reopening within the same second truncates the earlier
    // one) holds the header and whole rows only.
    const std::string row = pieces({"1200, 1300, 0x1F, 0x2A\n"});
    for (const auto& name : captureFiles()) {
        std::string content = readFile(kDir + name);
        ASSERT_EQ(content.rfind(pieces({kSumsHeader}), 0), 0u) << name;
        // Skips the header and its NUL.
        std::string body = content.substr(kSumsHeader.size() + 1);
        // A row is 24 bytes with its NUL, so one cut short or split over two files leaves a
        // remainder. Comparing each 24-byte slice then catches mixed-up content of the right
        // length. A file with no rows passes.
        ASSERT_EQ(body.size() % row.size(), 0u) << name;
        for (size_t at = 0; at < body.size(); at += row.size())
            ASSERT_EQ(body.compare(at, row.size(), row), 0) << name << " at " << at;
    }
}

// A second raw PPG request that the kernel refuses is rolled back: the
// running capture and the rows in its file stay as they were.
TEST_F(CaptureTest, ARefusedRequestKeepsTheRunningCapture) {
    start(kMaxim.chip);
    ASSERT_EQ(driver->enable(3, 1), 0);
    // Sends one sample and reads it back as one event. The values are sent one higher than the row
    // should show, so 1200 goes out as 1201. A failed ASSERT leaves only this lambda, not the
    // test.
    auto rawSample = [&](int ir) {
        phone->hrm().send({{EV_REL, 0, ir + 1}, {EV_REL, 1, 1301}, {EV_SYN, 0, 0}});
        sensors_event_t events[4];
        pollfd pfd{driver->getFd(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1);
        ASSERT_EQ(driver->readEvents(events, 4), 1);
    };
    rawSample(1200);
    const std::string enable = sim::Phone::enablePath(sim::Phone::kHrmNumber);
    // With the enable file gone the driver's request to the kernel fails; it is put back
    // afterwards so that the final disable can succeed.
    phone->testbed().removeControlFile(enable);
    EXPECT_EQ(driver->enable(3, 1), -1);
    phone->testbed().addControlFile(enable);
    EXPECT_EQ(openCaptureDescriptors(), 1);
    rawSample(1210);
    ASSERT_EQ(driver->enable(3, 0), 0);
    // Both rows stand in one file, so the refused request neither closed the capture nor started
    // it anew, which would have lost the first row.
    EXPECT_EQ(onlyCapture(),
              pieces({kSumsHeader, "1200, 1300, 0x1F, 0x2A\n", "1210, 1300, 0x1F, 0x2A\n"}));
}

TEST_F(CaptureTest, RawModeCapturesItsSamples) {
    start(kMaxim.chip);
    // Enabling this handle opens the capture without a call to logPPGData() from the test, and
    // disabling it closes the file.
    ASSERT_EQ(driver->enable(3, 1), 0);
    EXPECT_EQ(openCaptureDescriptors(), 1);

    // Every value arrives offset by +1.
    std::vector<sim::Event> sample;
    // Codes 0 to 4 carry 1201, 1301 and so on up to 1601; the first two, less one, are the 1200
    // and 1300 of the row. The eight EV_ABS values do not appear in it, since this chip's file has
    // no channel columns.
    for (uint16_t code = 0; code < 5; ++code) sample.push_back({EV_REL, code, 1201 + 100 * code});
    for (uint16_t code = 0; code < 8; ++code) sample.push_back({EV_ABS, code, 11 + code});
    sample.push_back({EV_SYN, 0, 0});
    phone->hrm().send(sample);

    sensors_event_t events[4];
    int delivered = 0;
    // A read may deliver nothing until the sample's sync record has been taken in, so it is
    // repeated until an event comes out, at most 50 times.
    for (int attempt = 0; attempt < 50 && delivered == 0; ++attempt) {
        pollfd pfd{driver->getFd(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1);
        delivered = driver->readEvents(events, 4);
    }
    ASSERT_GE(delivered, 1);
    // The event carries the same handle that was enabled.
    EXPECT_EQ(events[0].sensor, 3);

    ASSERT_EQ(driver->enable(3, 0), 0);
    EXPECT_EQ(openCaptureDescriptors(), 0);
    EXPECT_EQ(onlyCapture(), pieces({kSumsHeader, "1200, 1300, 0x1F, 0x2A\n"}));
    EXPECT_TRUE(log.contains(kDebug, kTag, "HrmSensor_common::close csv"));
}

}  // namespace

/*
 * Checks how SensorBase finds an input device by name, when batch() passes a period on to
 * setDelay(), and how flush() sends a handle and marks it in a mask. ProbeDriver is the smallest
 * concrete driver: it records the periods it is given and exposes the event node that was found.
 * In the discovery tests the simulated phone and its link directories are set up before the driver
 * is built, and the outcome is read through getFd() and node(). The flush mask is static and
 * shared by all drivers, so its fixture zeroes it before and after each test.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "drivers/base/InputEventCircularReader.h"
#include "drivers/base/SensorBase.h"
#include "sim/Phone.h"
#include "tests/support/DriverTesting.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr int kInfo = ANDROID_LOG_INFO;
const char* const kTag = "SensorsBio";

class ProbeDriver : public SensorBase {
public:
    explicit ProbeDriver(const char* name) : SensorBase(nullptr, name) {}
    int readEvents(sensors_event_t*, int) override { return 0; }
    int enable(int, int) override { return 0; }
    int setDelay(int, int64_t ns) override {
        // Recorded before the preset result is returned, so a call that reports failure is still
        // seen in delays.
        delays.push_back(ns);
        return delay_result;
    }
    const char* node() const { return event_node; }

    std::vector<int64_t> delays;
    int delay_result = 0;
};

TEST(SensorBaseSmoke, FindsLinkedDeviceAndReadsItsRecords) {
    sim::Phone phone;
    ProbeDriver driver("grip_sensor");
    ASSERT_GE(driver.getFd(), 0);
    EXPECT_STREQ(driver.node(), "event2");
    // One value and its closing sync record, which is why the fill below must report 2 although
    // the ring has room for 4.
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    pollfd pfd{driver.getFd(), POLLIN, 0};
    // Waits up to two seconds for the records, so the fill does not run ahead of them.
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    InputEventCircularReader reader(4);
    ASSERT_EQ(reader.fill(driver.getFd()), 2);
    const input_event* ev;
    ASSERT_EQ(reader.readEvent(&ev), 1);
    EXPECT_EQ(ev->code, 9);
    EXPECT_EQ(ev->value, 2);
    EXPECT_EQ(driver.flush(3), 0);
    // The handle travels as text with its NUL, so the expected string needs an explicit length of
    // 2.
    EXPECT_EQ(phone.writes(kernel::path::kSensorDevFlush),
              std::vector<std::string>({std::string("3\0", 2)}));
}

TEST(SensorBaseDiscovery, MissingLinkDirectoryFailsWithoutLog) {
    sim::Phone phone;
    // Captures the log to show that nothing at all is written: a missing link directory fails
    // silently, while one without a usable entry logs an error, as the next test expects.
    test::LogCapture log;
    ProbeDriver driver("absent_sensor");
    EXPECT_EQ(driver.getFd(), -1);
    EXPECT_STREQ(driver.node(), "");
    EXPECT_TRUE(log.messages(kTag).empty());
}

TEST(SensorBaseDiscovery, LinkDirectoryWithoutEventEntryFailsWithLog) {
    sim::Phone phone;
    // Gives the link directory an entry whose name does not begin with "event", so the directory
    // exists but offers no candidate.
    phone.testbed().writeFile(std::string(kernel::path::kLinkDir) + "lonely_sensor/name",
                              "lonely_sensor\n");
    ProbeDriver driver("lonely_sensor");
    EXPECT_EQ(driver.getFd(), -1);
    EXPECT_STREQ(driver.node(), "");
    test::expectError("couldn't find 'lonely_sensor' input device").times(1);
}

struct NameCase {
    const char* reported;  // what the node answers to its name request
    bool request_fails;
};

class SensorBaseNameCheck : public testing::TestWithParam<NameCase> {};

// The link's only candidate must carry the requested name exactly; a failed
// name request counts as an empty name.
TEST_P(SensorBaseNameCheck, CandidateWithAnotherNameFails) {
    sim::Phone phone;
    phone.grip().setReportedName(GetParam().reported);
    phone.grip().failNameRequest(GetParam().request_fails);
    ProbeDriver driver("grip_sensor");
    EXPECT_EQ(driver.getFd(), -1);
    EXPECT_STREQ(driver.node(), "");
    test::expectError("couldn't find 'grip_sensor' input device").times(1);
}

// The names differ by content, by case, by an extra character, by being a mere prefix, and by
// being empty, so neither a prefix match nor a case-blind one would pass. The last row reports the
// right name, so only the failed request can cause the rejection.
INSTANTIATE_TEST_SUITE_P(Names, SensorBaseNameCheck,
                         testing::Values(NameCase{"hrm_sensor", false},
                                         NameCase{"GRIP_SENSOR", false},
                                         NameCase{"grip_sensor2", false}, NameCase{"grip", false},
                                         NameCase{"", false}, NameCase{"grip_sensor", true}));

// The first entry of dir, in the order the directory yields them, whose name
// begins with "event".
std::string firstEventEntry(const std::string& dir) {
    // Stays empty when the directory cannot be opened or has no such entry.
    std::string first;
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) return first;
    while (const dirent* entry = readdir(stream)) {
        if (strncmp(entry->d_name, "event", 5) == 0) {
            first = entry->d_name;
            break;
        }
    }
    closedir(stream);
    return first;
}

// Only the first candidate is tried: a mismatch there ends the search even
// though the other entry names the device sought.
TEST(SensorBaseDiscovery, OnlyTheFirstEventEntryIsTried) {
    sim::Phone phone;
    // Both nodes start with the same name. The order in which a directory yields its entries is
    // not fixed, so the test asks for the first one and makes that the decoy, whichever it is.
    sim::InputDevice node4(phone.testbed(), "twin_sensor", 4);
    sim::InputDevice node5(phone.testbed(), "twin_sensor", 5);
    const std::string link = std::string(kernel::path::kLinkDir) + "twin_sensor/";
    phone.testbed().makeDir(link + "event4");
    phone.testbed().makeDir(link + "event5");
    const std::string first = firstEventEntry(link);
    ASSERT_TRUE(first == "event4" || first == "event5") << first;
    sim::InputDevice& decoy = first == "event4" ? node4 : node5;
    sim::InputDevice& wanted = first == "event4" ? node5 : node4;
    // Must come before the driver is built, since the driver checks the candidate's name while
    // looking for its device.
    decoy.setReportedName("decoy_sensor");

    ProbeDriver driver("twin_sensor");
    EXPECT_EQ(driver.getFd(), -1);
    EXPECT_STREQ(driver.node(), "");
    test::expectError("couldn't find 'twin_sensor' input device").times(1);

    // openInput() finds the other node by its name and updates the driver's event node. That shows
    // the device was there to be found and that the link lookup gave up after one candidate. The
    // descriptor it returns is closed by the test.
    int fd = driver.openInput("twin_sensor");
    ASSERT_GE(fd, 0) << "the later entry does carry the name";
    EXPECT_STREQ(driver.node(), wanted.eventNode().c_str());
    close(fd);
}

TEST(SensorBaseDiscovery, DriverWithoutDeviceConstructsAndDestroysCleanly) {
    sim::PhoneConfig config;
    config.grip = false;
    sim::Phone phone(config);
    int fds[2];
    // Two descriptors that the driver knows nothing about; F_GETFD would give -1 for either of
    // them if the destructor had closed it.
    ASSERT_EQ(pipe(fds), 0);
    {
        ProbeDriver driver("grip_sensor");
        EXPECT_EQ(driver.getFd(), -1);
    }
    // Nothing it did not open was closed on the way out.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    close(fds[0]);
    close(fds[1]);
}

// delay_result is what setDelay() will return; an empty expected_delays means it must not be
// called.
struct BatchCase {
    int flags;
    int64_t period_ns;
    int64_t timeout;
    int delay_result;
    int expected;
    std::vector<int64_t> expected_delays;
};

class SensorBaseBatch : public testing::TestWithParam<BatchCase> {};

TEST_P(SensorBaseBatch, FollowsTheBatchRules) {
    const BatchCase& c = GetParam();
    ProbeDriver driver(nullptr);
    driver.delay_result = c.delay_result;
    EXPECT_EQ(driver.batch(3, c.flags, c.period_ns, c.timeout), c.expected);
    EXPECT_EQ(driver.delays, c.expected_delays);
    // The number -22 is -EINVAL: the error is logged once when the batch is refused and not at all
    // otherwise.
    test::expectError("SensorBase::batch return -EINVAL").times(c.expected == -22 ? 1 : 0);
}

// A non-zero timeout is refused even in a dry run. A period of 0 skips setDelay(), yet -5 is
// passed on unchanged. When setDelay() returns -1, batch() still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Rules, SensorBaseBatch,
    testing::Values(BatchCase{0, 20000000, 0, 0, 0, {20000000}},
                    BatchCase{0, 20000000, 0, -1, 0, {20000000}},  // setDelay failing
                    BatchCase{1, 20000000, 0, 0, 0, {}},           // dry run
                    BatchCase{0, 0, 0, 0, 0, {}}, BatchCase{0, 20000000, 1, 0, -22, {}},
                    BatchCase{1, 20000000, 1, 0, -22, {}},
                    BatchCase{2, 20000000, 0, 0, 0, {20000000}},  // other bits ignored
                    BatchCase{0, -5, 0, 0, 0, {-5}}));

class SensorBaseFlush : public testing::Test {
protected:
    // The driver is declared after the phone, so it is built later and destroyed earlier.
    SensorBaseFlush() : phone(test::quietKernel()), driver(nullptr) { SensorBase::flush_state = 0; }
    ~SensorBaseFlush() override { SensorBase::flush_state = 0; }

    sim::Phone phone;
    test::LogCapture log;
    ProbeDriver driver;
};

TEST_F(SensorBaseFlush, WritesHandleAndMarksItOutstanding) {
    EXPECT_EQ(driver.flush(3), 0);
    EXPECT_EQ(phone.writes(kernel::path::kSensorDevFlush),
              std::vector<std::string>({std::string("3\0", 2)}));
    // Handle 3 sets bit 3, a mask value of 8.
    EXPECT_EQ(test::flushState(), 1u << 3);
    EXPECT_TRUE(log.contains(kInfo, kTag, "SensorBase::flush handle(3)"));
}

TEST_F(SensorBaseFlush, MissingFileFailsAndLeavesMask) {
    // Another handle's bit is set first, to show that a failing flush leaves it alone.
    SensorBase::setFlushBit(5);
    phone.testbed().removeControlFile(kernel::path::kSensorDevFlush);
    EXPECT_EQ(driver.flush(3), -1);
    EXPECT_EQ(test::flushState(), 1u << 5);
    // Comparing the whole list shows that the entry line is logged but no error line follows it.
    EXPECT_EQ(log.messages(kTag), std::vector<std::string>({"I/SensorBase::flush handle(3)"}));
}

TEST_F(SensorBaseFlush, FailedWriteClearsTheBitAndReturnsTheResult) {
    // The machine's /dev/full opens for writing and fails every write.
    phone.testbed().removeControlFile(kernel::path::kSensorDevFlush);
    phone.testbed().symlink("/dev/full", kernel::path::kSensorDevFlush);
    SensorBase::setFlushBit(5);
    EXPECT_EQ(driver.flush(3), -1);
    // Bit 5 alone is 32; a mask of 40 would mean that bit 3 was left set after the failed write.
    EXPECT_EQ(test::flushState(), 1u << 5);
    test::expectError("SensorBase::failed flush write. handle(3), ret(-1)").times(1);
}

TEST_F(SensorBaseFlush, HandleOutsideMaskIsSentButNotMarked) {
    // 32 is the first handle past a 32-bit mask, and shifting a 32-bit value by 32 or by -1 is
    // undefined, so such handles must never reach the shift.
    for (int handle : {32, 40, -1}) {
        // Cleared on each pass so that the comparison sees this handle's write alone.
        phone.clearWrites(kernel::path::kSensorDevFlush);
        EXPECT_EQ(driver.flush(handle), 0);
        EXPECT_EQ(phone.writes(kernel::path::kSensorDevFlush),
                  std::vector<std::string>({std::to_string(handle) + '\0'}));
        EXPECT_EQ(test::flushState(), 0u) << handle;
    }
}

}  // namespace

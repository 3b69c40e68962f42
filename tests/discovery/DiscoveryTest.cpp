// SensorBase's discovery by evdev scan and IIO bus, and its sysfs helpers,
// on the simulated phone.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/iio/events.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android/log.h>

#include "drivers/base/SensorBase.h"
#include "sim/IioDevice.h"
#include "sim/Phone.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

// Each test lays out device nodes or sysfs files in the phone's sandbox, calls one SensorBase
// operation through ProbeDriver, and compares the result, the remembered node name or the log with
// what the layout should give. The fixtures declare the phone first and the driver last, so the
// driver is built on a finished phone and destroyed before it. Lookups that succeed hand back a
// descriptor that the test itself must close. Tables of cases share one driver, and log.clear()
// separates their messages where a case counts them.
constexpr int kInfo = ANDROID_LOG_INFO;
const std::string kTag = "SensorsBio";

// A driver without a link directory of its own: only the operations under
// test touch its fields.
class ProbeDriver : public SensorBase {
public:
    ProbeDriver() : SensorBase(nullptr, nullptr) {}
    int readEvents(sensors_event_t*, int) override { return 0; }
    int enable(int, int) override { return 0; }
    // The node name that a successful openInput or openIio leaves behind, such as "event1"; it is
    // empty until one succeeds.
    const char* node() const { return event_node; }
    int deviceFd() const { return device_fd; }
    // open_device only returns its descriptor and leaves device_fd at -1, so a test of
    // close_device has to store one here first.
    void setDeviceFd(int fd) { device_fd = fd; }
};

// Whether fd still refers to the file that identity was taken from: once fd
// is closed, another thread may get its number for a file of its own.
bool refersTo(int fd, const struct stat& identity) {
    // A closed number makes fstat fail, which counts as no longer referring to the file. Device
    // and inode are compared together because inode numbers are unique only within one file
    // system.
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_dev == identity.st_dev && now.st_ino == identity.st_ino;
}

// Switches off the three sensors that a default phone shows as event1 to event3, so that the input
// nodes or sysfs entries a test adds are not mixed with theirs.
sim::PhoneConfig bareConfig() {
    sim::PhoneConfig config;
    config.hrm = config.grip = config.meta = false;
    return config;
}

// --- openInput and open_device: the evdev scan ---------------------------

class EvdevScan : public ::testing::Test {
protected:
    sim::Phone phone;
    test::LogCapture log;
    ProbeDriver driver;
};

TEST(EvdevScanEmpty, EmptyInputDirectoryLogsNotFound) {
    sim::Phone phone(bareConfig());
    // The directory has to exist but stay empty, so that this covers a scan that finds nothing and
    // not a directory that cannot be opened.
    phone.testbed().makeDir("/dev/input");
    ProbeDriver driver;
    EXPECT_EQ(driver.openInput("hrm_sensor"), -1);
    EXPECT_STREQ(driver.node(), "");
    test::expectError("couldn't find 'hrm_sensor' input device").times(1);
}

TEST_F(EvdevScan, FindsEveryNodeByItsName) {
    // A fourth device beside the phone's own three, with a gap in the numbers: the scan must not
    // stop at event4 because it is absent.
    sim::InputDevice unlinked(phone.testbed(), "proximity_sensor", 7);
    const struct {
        const char* name;
        const char* node;
    } cases[] = {
        {"hrm_sensor", "event1"},
        {"grip_sensor", "event2"},
        {"meta_event", "event3"},
        {"proximity_sensor", "event7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = driver.openInput(c.name);
        ASSERT_GE(fd, 0);
        EXPECT_STREQ(driver.node(), c.node);
        close(fd);
    }
}

TEST_F(EvdevScan, SkipsNodesWithOtherNames) {
    // Names that differ by a character, by case, or that cannot be read must
    // not stop the scan before the device sought.
    sim::InputDevice longer(phone.testbed(), "light_sensor_x", 4);
    sim::InputDevice upper(phone.testbed(), "LIGHT_SENSOR", 5);
    sim::InputDevice nameless(phone.testbed(), "light_sensor", 6);
    // This node has exactly the name sought, but the request for it fails, so event6 must be
    // passed over and event8 found.
    nameless.failNameRequest(true);
    sim::InputDevice wanted(phone.testbed(), "light_sensor", 8);

    int fd = driver.openInput("light_sensor");
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(driver.node(), "event8");
    close(fd);

    // The device stays in place and only its reported name changes, so the second scan has to ask
    // the nodes again and cannot rely on the earlier result.
    wanted.setReportedName("light_sensor_y");
    EXPECT_EQ(driver.openInput("light_sensor"), -1);
    EXPECT_STREQ(driver.node(), "event8") << "a failed scan keeps the earlier node";
    test::expectError("couldn't find 'light_sensor' input device").times(1);
}

// A node whose name request fails counts as nameless: only an empty name
// finds it.
TEST(EvdevScanNameless, OnlyAnEmptyNameFindsANamelessNode) {
    sim::Phone phone(bareConfig());
    sim::InputDevice named(phone.testbed(), "light_sensor", 4);
    sim::InputDevice nameless(phone.testbed(), "light_sensor", 5);
    nameless.failNameRequest(true);
    ProbeDriver driver;
    // Only events 4 and 5 exist here. The first answers with a name and the second fails to, so
    // the empty name must lead to event5.
    int fd = driver.openInput("");
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(driver.node(), "event5");
    close(fd);
    fd = driver.open_device(nameless.devPath().c_str(), "");
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(driver.open_device(named.devPath().c_str(), ""), -1);
}

TEST_F(EvdevScan, OpenDeviceChecksTheNodeItIsGiven) {
    // A wrong name is refused without a message, since a scan meets many such nodes, while a node
    // that cannot be opened is logged with its path and the system's error text.
    const struct {
        const char* label;
        std::string path;
        const char* name;
        bool opens;
        std::string error;
    } cases[] = {
        {"match", phone.grip().devPath(), "grip_sensor", true, ""},
        {"mismatch", phone.grip().devPath(), "hrm_sensor", false, ""},
        {"missing node", "/dev/input/event9", "grip_sensor", false,
         "Couldn't open_device /dev/input/event9 (No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        int fd = driver.open_device(c.path.c_str(), c.name);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0) close(fd);
        if (c.error.empty())
            EXPECT_TRUE(log.messages(kTag).empty()) << testing::PrintToString(log.messages(kTag));
        else
            test::expectError(c.error).times(1);
        // Checked after successes too: open_device reports through its return value alone and
        // changes neither the node name nor device_fd.
        EXPECT_STREQ(driver.node(), "");
        EXPECT_EQ(driver.deviceFd(), -1);
    }
}

TEST_F(EvdevScan, CloseDeviceClosesAndForgetsTheNode) {
    int fd = driver.open_device(phone.hrm().devPath().c_str(), "hrm_sensor");
    ASSERT_GE(fd, 0);
    // Identity is taken while the descriptor is open, for refersTo to compare with after the
    // close.
    struct stat device;
    ASSERT_EQ(fstat(fd, &device), 0);
    driver.setDeviceFd(fd);
    EXPECT_EQ(driver.close_device(), 0);
    EXPECT_EQ(driver.deviceFd(), -1);
    EXPECT_FALSE(refersTo(fd, device));
    // Closing again with device_fd already at -1 is harmless and still reports 0.
    EXPECT_EQ(driver.close_device(), 0);
    EXPECT_EQ(driver.deviceFd(), -1);
}

// --- findTypeByName and openIio: the IIO bus ------------------------------

// Points iio_dir elsewhere for one scope.
class IioDirOverride {
public:
    // Keeps only the pointer, so dir must outlive this object; the tests pass string literals. The
    // destructor restores the global even when a failed ASSERT leaves the test early, so later
    // tests see the usual directory.
    explicit IioDirOverride(const char* dir) : saved(iio_dir) { iio_dir = dir; }
    ~IioDirOverride() { iio_dir = saved; }

private:
    const char* saved;
};

class IioBus : public ::testing::Test {
protected:
    // dir must end in a slash, as the parts are simply joined. The name gets a trailing newline,
    // as sysfs attributes have, and the lookup must match in spite of it.
    void addEntry(const std::string& dir, const std::string& entry, const std::string& name) {
        phone.testbed().writeFile(dir + entry + "/name", name + "\n");
    }

    sim::Phone phone{bareConfig()};
    test::LogCapture log;
    ProbeDriver driver;
};

// The number is parsed from the entry's name, and the name file is then read through a path
// rebuilt from that number. So "iio:device03" gives 3 and reads iio:device3, which says
// "magnetometer": "gyro" is never seen and yields -ENODEV.
TEST_F(IioBus, FindsTheDeviceByNumberAndName) {
    const std::string bus = "/sys/bus/iio/devices/";
    addEntry(bus, "iio:device", "accel");   // no number at all
    addEntry(bus, "iio:devicex", "accel");  // not a number
    addEntry(bus, "iio:device03", "gyro");  // read through iio:device3
    addEntry(bus, "iio:device3", "magnetometer");
    addEntry(bus, "iio:device12", "pressure");
    addEntry(bus, "iio:device 5", "light");  // "%d" skips the blank
    addEntry(bus, "iio:device5", "light");
    addEntry(bus, "trigger0", "pressure");  // another type
    const struct {
        const char* name;
        const char* type;
        int expected;
    } cases[] = {
        {"accel", "iio:device", -ENODEV},
        {"gyro", "iio:device", -ENODEV},
        {"magnetometer", "iio:device", 3},
        {"pressure", "iio:device", 12},
        {"light", "iio:device", 5},
        {"pressure", "trigger", 0},
        {"temperature", "iio:device", -ENODEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        EXPECT_EQ(driver.findTypeByName(c.name, c.type), c.expected);
    }
    // A name that no entry has is reported by the result alone; an error is logged only when the
    // directory itself cannot be read.
    EXPECT_TRUE(log.messages(kTag).empty()) << testing::PrintToString(log.messages(kTag));
}

// Which of two entries the directory yields first.
std::string firstListed(const std::string& dir, const std::string& a, const std::string& b) {
    DIR* listing = opendir(dir.c_str());
    std::string first;
    // A directory that cannot be opened ends the loop at once and gives an empty string. The name
    // is copied into first before closedir, because the entry belongs to the listing.
    while (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
        if (entry->d_name == a || entry->d_name == b) {
            first = entry->d_name;
            break;
        }
    }
    if (listing != nullptr) closedir(listing);
    return first;
}

TEST_F(IioBus, TheFirstMatchWinsWhateverTheSignOfItsNumber) {
    const std::string bus = "/sys/bus/iio/devices/";
    // Created in both orders, so that on a directory that lists entries in
    // creation order (or its reverse) one pair yields the negative one first.
    addEntry(bus, "iio:device-2", "humidity");
    addEntry(bus, "iio:device7", "humidity");
    addEntry(bus, "iio:device8", "sound");
    addEntry(bus, "iio:device-4", "sound");
    const struct {
        const char* name;
        const char* negative;
        const char* positive;
        int negative_number;
        int positive_number;
    } cases[] = {
        {"humidity", "iio:device-2", "iio:device7", -2, 7},
        {"sound", "iio:device-4", "iio:device8", -4, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = firstListed(bus, c.negative, c.positive);
        // The expected number follows the real listing order, because readdir promises none. If
        // "iio:device-2" is listed before "iio:device7", the answer for "humidity" is -2, a device
        // number and not an error code.
        EXPECT_EQ(driver.findTypeByName(c.name, "iio:device"),
                  first == c.negative ? c.negative_number : c.positive_number);
    }
}

TEST_F(IioBus, ReadsTheDirectoryThatIioDirNamesAtEachCall) {
    // The entry exists before the first call, so that call fails only because iio_dir still names
    // the usual directory, which the bare phone lacks.
    addEntry("/sys/bus/iio/other/", "iio:device4", "gyro");
    EXPECT_EQ(driver.findTypeByName("gyro", "iio:device"), -ENODEV);
    test::expectError("No industrialio devices available").times(1);
    IioDirOverride other("/sys/bus/iio/other/");
    EXPECT_EQ(driver.findTypeByName("gyro", "iio:device"), 4);
}

TEST_F(IioBus, MissingDirectoryIsNoDevice) {
    IioDirOverride missing("/sys/bus/iio/missing/");
    EXPECT_EQ(driver.findTypeByName("accel", "iio:device"), -ENODEV);
    test::expectError("No industrialio devices available").times(1);
}

TEST_F(IioBus, OpenIioReportsEachFailure) {
    sim::IioDevice refusing(phone.testbed(), "gyro", 1);
    refusing.failEventRequest(true);
    // Success claimed, but no descriptor handed out.
    sim::IioDevice faulty(phone.testbed(), "pressure", 2);
    // The request succeeds but yields -2, so openIio has to check the descriptor as well as the
    // request's result.
    faulty.handOutDescriptor(-2);
    addEntry("/sys/bus/iio/devices/", "iio:device5", "light");  // no /dev node
    const struct {
        const char* name;
        std::string error;
    } cases[] = {
        {"accel", "couldn't find the device accel"},
        {"light", "couldn't open /dev/iio:device5 (No such file or directory)"},
        {"gyro", "couldn't get a event fd from " + refusing.devPath()},
        {"pressure", "couldn't get a event fd from " + faulty.devPath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Every failure gives -1, including the unknown name for which findTypeByName itself
        // returns -ENODEV. The message tells which step failed: lookup, opening the node or asking
        // for the event descriptor.
        EXPECT_EQ(driver.openIio(c.name), -1);
        test::expectError(c.error).times(1);
        EXPECT_STREQ(driver.node(), "");
    }
}

TEST_F(IioBus, OpenIioHandsOverTheEventChannel) {
    // Number 0 also checks that openIio accepts the lowest device number as found.
    sim::IioDevice accel(phone.testbed(), "accel", 0);
    int fd = driver.openIio("accel");
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(driver.node(), "iio:device0");

    // An event sent by the device can be read from fd, which shows that openIio returned the event
    // channel and not the descriptor of the device node.
    accel.sendEvent(0x1234, 99);
    pollfd pfd{fd, POLLIN, 0};
    // The wait is limited to five seconds, so a lost event fails the test instead of blocking the
    // read below.
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    iio_event_data record{};
    ASSERT_EQ(read(fd, &record, sizeof(record)), static_cast<ssize_t>(sizeof(record)));
    EXPECT_EQ(record.id, 0x1234u);
    EXPECT_EQ(record.timestamp, 99);
    close(fd);
}

// --- getName and getVendor ------------------------------------------------

struct AttributeReader {
    const char* operation;
    const char* attribute;
    int (SensorBase::*read)(const char*, char*);
};

class SensorAttribute : public ::testing::TestWithParam<AttributeReader> {
protected:
    std::string filePath() const {
        return std::string("/sys/class/sensors/grip_sensor/") + GetParam().attribute;
    }
    // The outer parentheses are needed: a call binds tighter than .*, so without them the member
    // pointer itself would be called.
    int readInto(char* out) { return (driver.*GetParam().read)("grip_sensor", out); }
    // format must hold two %s, filled with the operation and then the attribute: "%s:grip_sensor
    // %s = SX9310.\n" becomes "getName:grip_sensor name = SX9310.\n" for the first row.
    std::string message(const char* format) const {
        char text[256];
        snprintf(text, sizeof(text), format, GetParam().operation, GetParam().attribute);
        return text;
    }

    sim::Phone phone{bareConfig()};
    test::LogCapture log;
    ProbeDriver driver;
};

TEST_P(SensorAttribute, ReadsTheFirstWord) {
    // Leading blanks are skipped and the word ends at the next blank, so " rev2" and the newline
    // are dropped.
    phone.testbed().writeFile(filePath(), "  SX9310 rev2\n");
    char out[80] = "";
    EXPECT_EQ(readInto(out), 0);
    EXPECT_STREQ(out, "SX9310");
    EXPECT_TRUE(log.contains(kInfo, kTag, message("%s:grip_sensor %s = SX9310.\n")))
        << testing::PrintToString(log.messages(kTag));
}

TEST_P(SensorAttribute, MissingOrEmptyFileLeavesTheBufferAlone) {
    const struct {
        const char* label;
        bool present;
        const char* error;
    } cases[] = {
        {"missing", false, "%s grip_sensor %s file open error.\n"},
        {"empty", true, "%s, grip_sensor %s File read error.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        if (c.present)
            phone.testbed().writeFile(filePath(), "");
        else
            phone.testbed().remove(filePath());
        // The info line prints the buffer even after a failure, so a caller must pass one that
        // already holds a terminated string.
        char out[80] = "before";
        EXPECT_EQ(readInto(out), -1);
        EXPECT_STREQ(out, "before");
        test::expectError(message(c.error)).times(1);
        EXPECT_TRUE(log.contains(kInfo, kTag, message("%s:grip_sensor %s = before.\n")));
    }
}

TEST_P(SensorAttribute, CutsAnOverlongWordAndTerminatesIt) {
    phone.testbed().writeFile(filePath(), std::string(100, 'A') + "\n");
    char out[80];
    // Filling the buffer makes a missing terminator or a write too far visible. Of the 100 letters
    // 63 are kept, the terminator goes to index 63, and index 64 must still be 'x'; a caller's
    // buffer therefore needs at least 64 bytes.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(readInto(out), 0);
    EXPECT_EQ(std::string(out), std::string(63, 'A'));
    EXPECT_EQ(out[64], 'x') << "nothing written past the terminator";
}

INSTANTIATE_TEST_SUITE_P(NameAndVendor, SensorAttribute,
                         ::testing::Values(AttributeReader{"getName", "name", &SensorBase::getName},
                                           AttributeReader{"getVendor", "vendor",
                                                           &SensorBase::getVendor}),
                         [](const ::testing::TestParamInfo<AttributeReader>& info) {
                             // The attribute becomes the suffix of the test's name, where
                             // googletest accepts only letters, digits and underscores and
                             // requires each to be unique.
                             return std::string(info.param.attribute);
                         });

// --- write_sysfs_int -------------------------------------------------------

class SysfsInt : public ::testing::Test {
protected:
    sim::Phone phone{bareConfig()};
    test::LogCapture log;
    ProbeDriver driver;
};

TEST_F(SysfsInt, WritesDecimalTextAndNewline) {
    std::string path = "/sys/class/sensors/grip_sensor/threshold";
    phone.testbed().addControlFile(path);
    const struct {
        int value;
        const char* text;
    } cases[] = {{42, "42\n"}, {-7, "-7\n"}, {0, "0\n"}, {2147483647, "2147483647\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(driver.write_sysfs_int(&path[0], c.value), 0);
        EXPECT_EQ(phone.writes(path), std::vector<std::string>{c.text});
        // Without this the next case would also find the text of this one.
        phone.clearWrites(path);
    }
    EXPECT_TRUE(log.messages(kTag).empty());
}

TEST_F(SysfsInt, UnopenableFileIsAFailure) {
    phone.testbed().makeDir("/sys/class/sensors/grip_sensor");
    const struct {
        std::string path;
        int expected;
    } cases[] = {
        {"/sys/class/sensors/grip_sensor/missing/threshold", -ENOENT},
        {"/sys/class/sensors/grip_sensor", -EISDIR},
    };
    // Copied, not referenced, because write_sysfs_int takes a pointer to non-const characters and
    // the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(driver.write_sysfs_int(&c.path[0], 1), c.expected);
    }
    // A failed open is told by the negative errno alone, unlike a failed write, which is logged as
    // well.
    EXPECT_TRUE(log.messages(kTag).empty());
}

TEST_F(SysfsInt, FailedWriteIsLoggedAndReturned) {
    // The sandbox's file leads to the machine's /dev/full, which takes no
    // byte and fails every write with ENOSPC.
    std::string path = "/sys/class/sensors/grip_sensor/threshold";
    phone.testbed().symlink("/dev/full", path);
    // The open succeeds and the write fails, so the result is the negated errno while the message
    // carries it as a positive number.
    EXPECT_EQ(driver.write_sysfs_int(&path[0], 5), -ENOSPC);
    test::expectError("write_sysfs_int, ERROR open file " + path + " to write with error " +
                      std::to_string(ENOSPC))
        .times(1);
}

}  // namespace

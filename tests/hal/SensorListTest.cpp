/*
 * Calls the sensor HAL's get_sensors_list through its module symbol and compares the returned
 * records, in order and field by field, with tables written out here. A test prepares the
 * heart-rate chip's name file on a simulated file system and tells expectList which list should
 * follow; expectList looks up the rows and passes them to expectRow one at a time. The cases cover
 * how a name is cut out of the file and matched, a file that is missing or holds no word, a name
 * that changes between calls, and the address of the returned list.
 */
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include <hardware/sensors.h>

#include "sim/Testbed.h"
#include "drivers/base/kernel_paths.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

// HAL_MODULE_INFO_SYM is a libhardware macro for the symbol under which Android's loader finds a
// HAL module. Declaring it here lets the tests call the linked module directly, without
// hw_get_module.
extern struct sensors_module_t HAL_MODULE_INFO_SYM;

namespace {

const char* const kTag = "Sensors";

// The rows are filled by position, and the order differs from sensor_t: max_delay and flags stand
// before the two strings. The fields left out, the FIFO counts and the reserved words, are held to
// zero or null by expectRow.
struct ExpectedSensor {
    const char* name;
    const char* vendor;
    int version;
    int handle;
    int type;
    float max_range;
    float resolution;
    float power;
    int32_t min_delay;
    // 64 bits wide, as are the flags, so that one table serves both ABIs; expectRow widens the
    // HAL's value before comparing.
    int64_t max_delay;
    uint64_t flags;
    const char* string_type;
    // Null means that the HAL's pointer must be null as well; an empty string would not pass.
    const char* permission;
};

// Shared by all four lists: the last row after the five optical sensors, and the only row when the
// chip is not recognised.
const ExpectedSensor kGripRow{"Grip Sensor", "SEMTECH", 512, 11, 0x10018, 5.0f,
                              5.0f,          0.75f,     0,   0,  0x2,     "com.zembrak.sensor.grip",
                              nullptr};

// The range applies to the ambient, IR, RED and chip rows, while the proximity row keeps 3.0. The
// order of the rows matters because they are compared by index: the chip's own row comes fifth
// although its handle, 3, is the lowest.
std::vector<ExpectedSensor> ppgPhone(const char* vendor, float range, const char* chip) {
    return {
        {"Rear Ambient Light", vendor, 1, 4, 0x10029, range, 1.0f, 1.0f, 10000, 10000, 0,
         "com.zembrak.sensor.bio_alc", "com.zembrak.permission.HRM_EXT"},
        {"Rear Proximity detecting", vendor, 1, 5, 0x1002C, 3.0f, 1.0f, 1.0f, 0, 10000, 0x2,
         "com.zembrak.sensor.rear_prox_detect", "com.zembrak.permission.HRM_EXT"},
        {"HRMLED IR", vendor, 1, 6, 0x10023, range, 1.0f, 1.0f, 10000, 10000, 0,
         "com.zembrak.sensor.hrm_led_ir", "android.permission.BODY_SENSORS"},
        {"HRMLED RED", vendor, 1, 7, 0x10024, range, 1.0f, 1.0f, 10000, 10000, 0,
         "com.zembrak.sensor.hrm_led_red", "android.permission.BODY_SENSORS"},
        {chip, vendor, 1, 3, 0x10019, range, 1.0f, 1.0f, 10000, 10000, 0, "com.zembrak.sensor.bio",
         "com.zembrak.permission.ZSENSOR"},
        kGripRow,
    };
}

enum class List { Max86907, Max86909, Adpd143ri, GripOnly };

// Suffixed names share the rows of the base chip. A file holding MAX86907E, for example, leads to
// a fifth row named plain MAX86907.
std::vector<ExpectedSensor> expectedRows(List list) {
    switch (list) {
        case List::Max86907:
            return ppgPhone("MAXIM", 350000.0f, "MAX86907");
        case List::Max86909:
            return ppgPhone("MAXIM", 262143.0f, "MAX86909");
        case List::Adpd143ri:
            return ppgPhone("ADI", 500000.0f, "ADPD143RI");
        case List::GripOnly:
            return {kGripRow};
    }
    return {};
}

void expectSameString(const char* actual, const char* expected, const char* field) {
    if (expected == nullptr) {
        EXPECT_EQ(actual, nullptr) << field;
    } else {
        // ASSERT_NE leaves only this helper, so a null string is reported once and expectRow still
        // goes on to the remaining fields.
        ASSERT_NE(actual, nullptr) << field;
        EXPECT_STREQ(actual, expected) << field;
    }
}

void expectRow(const sensor_t& actual, const ExpectedSensor& expected) {
    SCOPED_TRACE(expected.name);
    expectSameString(actual.name, expected.name, "name");
    expectSameString(actual.vendor, expected.vendor, "vendor");
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.handle, expected.handle);
    EXPECT_EQ(actual.type, expected.type);
    // Exact float equality holds here because both sides come from constants that a float stores
    // without rounding, such as 262143, which is below 2^24.
    EXPECT_EQ(actual.maxRange, expected.max_range);
    EXPECT_EQ(actual.resolution, expected.resolution);
    EXPECT_EQ(actual.power, expected.power);
    EXPECT_EQ(actual.minDelay, expected.min_delay);
    EXPECT_EQ(actual.fifoReservedEventCount, 0u);
    EXPECT_EQ(actual.fifoMaxEventCount, 0u);
    expectSameString(actual.stringType, expected.string_type, "stringType");
    expectSameString(actual.requiredPermission, expected.permission, "requiredPermission");
    EXPECT_EQ(static_cast<int64_t>(actual.maxDelay), expected.max_delay);
    EXPECT_EQ(static_cast<uint64_t>(actual.flags), expected.flags);
    EXPECT_EQ(actual.reserved[0], nullptr);
    EXPECT_EQ(actual.reserved[1], nullptr);
}

class SensorListTest : public testing::Test {
protected:
    SensorListTest() { bed.makeDir("/sys/class/sensors/hrm_sensor"); }

    // Asks for the list as the service does and checks every row of it.
    const sensor_t* expectList(List which) {
        const sensor_t* list = nullptr;
        int count = HAL_MODULE_INFO_SYM.get_sensors_list(&HAL_MODULE_INFO_SYM, &list);
        std::vector<ExpectedSensor> rows = expectedRows(which);
        EXPECT_EQ(count, static_cast<int>(rows.size()));
        // Stops before the loop, as a null list or a differing count would index past one of the
        // two arrays. ASSERT macros need a void function, hence the explicit failure and return.
        if (list == nullptr || count != static_cast<int>(rows.size())) {
            ADD_FAILURE() << "no list of " << rows.size();
            return list;
        }
        for (int i = 0; i < count; ++i) expectRow(list[i], rows[i]);
        return list;
    }

    sim::Testbed bed;
    test::LogCapture log;
};

struct ChipCase {
    const char* content;  // of the name file
    List list;
    const char* read_as;  // the name in the info line
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SensorListByChip : public SensorListTest, public testing::WithParamInterface<ChipCase> {};

TEST_P(SensorListByChip, ChoosesListByWholeExactName) {
    bed.writeFile(kernel::path::kHrmName, GetParam().content);
    expectList(GetParam().list);
    // Compares the whole output under the tag, so an additional error or a second info line fails
    // the case too.
    EXPECT_EQ(
        log.messages(kTag),
        std::vector<std::string>({std::string("I/sensors__get_sensors_list: hrm sensor name = ") +
                                  GetParam().read_as + ".\n"}));
}

// The name is the first word between white space, cut to 20 characters: three times MAX86909 is 24
// long and is logged as MAX86909MAX86909MAX8. Matching takes the whole word and its case into
// account, so MAX86907C, ADPD143 and max86909 fall back to the grip list.
INSTANTIATE_TEST_SUITE_P(Names, SensorListByChip,
                         testing::Values(ChipCase{"MAX86907\n", List::Max86907, "MAX86907"},
                                         ChipCase{"MAX86907A\n", List::Max86907, "MAX86907A"},
                                         ChipCase{"MAX86907B", List::Max86907, "MAX86907B"},
                                         ChipCase{"MAX86907E\n", List::Max86907, "MAX86907E"},
                                         ChipCase{"MAX86909\n", List::Max86909, "MAX86909"},
                                         ChipCase{"ADPD143RI\n", List::Adpd143ri, "ADPD143RI"},
                                         ChipCase{"  \n\tADPD143RI trailing words\n",
                                                  List::Adpd143ri, "ADPD143RI"},
                                         ChipCase{"max86909\n", List::GripOnly, "max86909"},
                                         ChipCase{"MAX86907C\n", List::GripOnly, "MAX86907C"},
                                         ChipCase{"ADPD143\n", List::GripOnly, "ADPD143"},
                                         ChipCase{"MAX86909MAX86909MAX86909\n", List::GripOnly,
                                                  "MAX86909MAX86909MAX8"}));

// The fixture creates the directory but no name file. The open error does not end the call: the
// info line follows with an empty name, and the grip sensor is still listed.
TEST_F(SensorListTest, MissingFileGivesGripOnly) {
    test::expectError("sensors__get_sensors_list hrm_sensor name file open error.").times(1);
    expectList(List::GripOnly);
    EXPECT_EQ(
        log.messages(kTag),
        std::vector<std::string>({"E/sensors__get_sensors_list hrm_sensor name file open error.\n",
                                  "I/sensors__get_sensors_list: hrm sensor name = .\n"}));
}

TEST_F(SensorListTest, FileWithoutWordGivesGripOnly) {
    // The last word lies past one read of the file, as large as a sysfs
    // attribute can be.
    const std::string contents[] = {"", " \n\t\n", std::string(4096, ' ') + "MAX86907\n"};
    test::expectError("sensors__get_sensors_list: hrm_sensor name File read error.")
        .times(static_cast<int>(std::size(contents)));
    for (const std::string& content : contents) {
        // The messages are compared as a complete list, so those of the previous content have to
        // go first.
        log.clear();
        bed.writeFile(kernel::path::kHrmName, content);
        expectList(List::GripOnly);
        EXPECT_EQ(log.messages(kTag),
                  std::vector<std::string>(
                      {"E/sensors__get_sensors_list: hrm_sensor name File read error.\n",
                       "I/sensors__get_sensors_list: hrm sensor name = .\n"}));
    }
}

// Guards against caching the name or the first failure: one process gets three different lists in
// turn, and the single open error belongs to the first call.
TEST_F(SensorListTest, NameIsReadAgainOnEveryCall) {
    test::expectError("sensors__get_sensors_list hrm_sensor name file open error.").times(1);
    expectList(List::GripOnly);
    bed.writeFile(kernel::path::kHrmName, "MAX86909\n");
    expectList(List::Max86909);
    bed.writeFile(kernel::path::kHrmName, "ADPD143RI\n");
    expectList(List::Adpd143ri);
}

TEST_F(SensorListTest, ListsAreConstantData) {
    bed.writeFile(kernel::path::kHrmName, "MAX86907\n");
    const sensor_t* first = expectList(List::Max86907);
    bed.writeFile(kernel::path::kHrmName, "MAX86907E\n");
    // Compares addresses, not contents: two names of the same chip family yield the same array, so
    // the pointer from the first call still refers to valid rows after the second.
    EXPECT_EQ(expectList(List::Max86907), first);
}

}  // namespace

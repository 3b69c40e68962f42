// The sensor list as the program prints it.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/simulator/JsonLine.h"
#include "tests/simulator/SensorFixtures.h"
#include "tests/simulator/TextWidth.h"
#include "tools/sensors-bio-sim/outputs/SensorList.h"

namespace {

// Renders a list of two sensors as a wide table, a narrow table and JSON lines, and looks for the
// sensors' fields in each. The two entries differ in the flags, the permission and the FIFO
// counts, so both the empty and the filled form of those columns appear. The tables are searched
// for pieces of text, while the JSON is parsed line by line and its values compared by key.
TEST(SensorList, EveryFieldOfEachSensor) {
    sensor_t grip =
        test::row("Grip Sensor", 11, "com.zembrak.sensor.grip", 0, SENSOR_FLAG_ON_CHANGE_MODE);
    grip.vendor = "SEMTECH";
    grip.version = 512;
    grip.type = 0x10018;
    grip.maxRange = 5;
    grip.resolution = 5;
    grip.power = 0.75f;
    // Wake-up is bit 0 of the flags and the on-change mode is 0x2, together 0x3. The mode has to
    // be masked out of the flags, or the wake-up bit would spoil its name.
    sensor_t wake =
        test::row("Wake", 20, "x.wake", 1000, SENSOR_FLAG_WAKE_UP | SENSOR_FLAG_ON_CHANGE_MODE);
    wake.vendor = "V";
    wake.requiredPermission = "android.permission.BODY_SENSORS";
    wake.fifoReservedEventCount = 3;
    wake.fifoMaxEventCount = 300;
    const sensor_t list[] = {grip, wake};
    const std::string table = simulator::sensorListTable("m.so", list, 2, true);
    EXPECT_NE(table.find("Sensor list of m.so: 2 sensors"), std::string::npos);
    // The spaces belong to the patterns: " 512 " cannot match inside a longer number, and "    3
    // 300 " finds the two FIFO counts side by side in their columns. "(none)" stands for the grip
    // sensor's null permission.
    for (const char* field : {"SEMTECH", " 512 ", "0x10018", "0.75", "0x2 ", "on-change", "(none)",
                              "com.zembrak.sensor.grip", "0x3 ", " yes ", "    3   300 "}) {
        EXPECT_NE(table.find(field), std::string::npos) << field << "\n" << table;
    }
    // Within 100 columns, what a bring-up checks first; the rest is the wide one's.
    const std::string narrow = simulator::sensorListTable("m.so", list, 2, false);
    EXPECT_LE(test::widestLine(narrow), 100u) << narrow;
    EXPECT_NE(narrow.find("Sensor list of m.so: 2 sensors"), std::string::npos);
    // The line feed after "on-change" makes the mode the last column, and the row of numbers fixes
    // the decimals: one for the range, two for the resolution and the power.
    for (const char* field :
         {"  handle  name ", "SEMTECH", "0x10018", "      5.0   5.00 0.75", " on-change\n"}) {
        EXPECT_NE(narrow.find(field), std::string::npos) << field << "\n" << narrow;
    }
    EXPECT_EQ(narrow.find("com.zembrak.sensor.grip"), std::string::npos) << narrow;
    std::istringstream lines(simulator::sensorListJsonLines(list, 2));
    std::string line;
    std::vector<test::JsonValue> sensors;
    // Each line has to parse as a value by itself, so a reader can take the list one sensor at a
    // time.
    while (std::getline(lines, line)) {
        test::JsonValue json;
        ASSERT_TRUE(test::JsonReader::parse(line, &json)) << line;
        sensors.push_back(json);
    }
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[0]["record"].text, "sensor");
    EXPECT_EQ(sensors[0]["version"].number, 512);
    // The type is a number here, although the table shows it in hexadecimal; the flags below stay
    // hexadecimal text.
    EXPECT_EQ(sensors[0]["type"].number, 0x10018);
    EXPECT_EQ(sensors[0]["string_type"].text, "com.zembrak.sensor.grip");
    EXPECT_EQ(sensors[0]["power_ma"].number, 0.75);
    EXPECT_EQ(sensors[0]["flags"].text, "0x2");
    EXPECT_EQ(sensors[0]["reporting_mode"].text, "on-change");
    EXPECT_FALSE(sensors[0]["wake_up"].truth);
    // A null permission becomes a JSON null, not the "(none)" of the table, which could be
    // mistaken for a name.
    EXPECT_EQ(sensors[0]["required_permission"].kind, test::JsonValue::kNull);
    EXPECT_TRUE(sensors[1]["wake_up"].truth);
    EXPECT_EQ(sensors[1]["fifo_max_event_count"].number, 300);
    EXPECT_EQ(sensors[1]["required_permission"].text, "android.permission.BODY_SENSORS");
    // Only the presence of these keys is checked, including those whose fields the test left at
    // zero.
    for (const char* key : {"name", "vendor", "handle", "max_range", "resolution", "min_delay_us",
                            "max_delay_us", "fifo_reserved_event_count"})
        EXPECT_TRUE(sensors[1].has(key)) << key;
}

}  // namespace

// How events and the module's kernel calls are written: live, CSV and JSON lines.
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/simulator/JsonLine.h"
#include "tests/simulator/SensorFixtures.h"
#include "tools/sensors-bio-sim/outputs/EventFormat.h"

namespace {

// Checks the text written for sensor events and for recorded kernel calls. JSON lines are parsed
// back with the test's own reader and compared field by field, while CSV rows and live lines are
// compared as text. The events come from the shared fixtures, which also set the timestamp
// expected here. Events and kernel calls share one CSV header, so a row of either kind must fill
// the same columns, leaving empty those it has no use for.
TEST(EventFormat, JsonLinesCarryTheValuesOfTheirType) {
    const struct {
        sensors_event_t event;
        // What the line must carry, which can be less than the event holds: the first case sets a
        // sixth value, 99, that must not be written, since type 0x10019 has five.
        std::vector<double> values;
    } cases[] = {
        {test::dataEvent(3, 0x10019, {160000, 118000, 420, 0, 0, 99}), {160000, 118000, 420, 0, 0}},
        {test::dataEvent(4, 0x10029, {-2, -5}), {-2, -5}},
        {test::dataEvent(5, 0x1002C, {-1}), {-1}},
        {test::dataEvent(11, 0x10018, {5}), {5}},
        {test::dataEvent(6, 0x10023, {0.5f}), {0.5}},
    };
    for (const auto& c : cases) {
        test::JsonValue json;
        // The quotes in the name must be escaped, or the line would not parse back to the same
        // name.
        const std::string line = simulator::jsonLine(c.event, "a \"name\"");
        ASSERT_TRUE(test::JsonReader::parse(line, &json)) << line;
        EXPECT_EQ(json["record"].text, "event");
        EXPECT_EQ(json["handle"].number, c.event.sensor);
        EXPECT_EQ(json["sensor"].text, "a \"name\"");
        EXPECT_EQ(json["type"].number, c.event.type);
        EXPECT_EQ(json["timestamp"].number, 1234567890123.0);
        std::vector<double> values;
        for (const test::JsonValue& item : json["values"].items) values.push_back(item.number);
        // Exact comparison holds because the values used, whole numbers and 0.5, have no rounding
        // in float or double.
        EXPECT_EQ(values, c.values) << line;
        EXPECT_FALSE(json.has("what"));
    }
}

TEST(EventFormat, JsonMetaEventsNameTheFlushedHandle) {
    test::JsonValue json;
    const std::string line = simulator::jsonLine(test::flushComplete(7), "META_DATA");
    ASSERT_TRUE(test::JsonReader::parse(line, &json)) << line;
    // The meta event's own handle is 0. The sensor that was flushed, 7, is found in
    // flushed_handle, so a reader must not attribute the completion by handle.
    EXPECT_EQ(json["handle"].number, 0);
    EXPECT_EQ(json["type"].number, 0);
    EXPECT_EQ(json["what"].number, 1);
    EXPECT_EQ(json["flushed_handle"].number, 7);
    EXPECT_TRUE(json["values"].items.empty());
}

TEST(EventFormat, JsonHasNoNanOrInfinity) {
    // A bare nan or inf would make the line invalid JSON; null keeps it parsable.
    EXPECT_EQ(simulator::jsonNumber(NAN), "null");
    EXPECT_EQ(simulator::jsonNumber(INFINITY), "null");
    EXPECT_EQ(simulator::jsonNumber(262143.0f), "262143");
    // A raw newline would split one record over two lines, so it is written as an escape.
    EXPECT_EQ(simulator::jsonString("a\nb"), "\"a\\u000ab\"");
}

TEST(EventFormat, CsvRowsMatchTheHeader) {
    // Counts commas, quoted ones too, so it suits only rows without a comma inside a field. The
    // row for the grip name below would count as 16 instead of 15, which is why it is compared as
    // text only.
    const auto columns = [](const std::string& line) {
        return std::count(line.begin(), line.end(), ',') + 1;
    };
    const long header = columns(simulator::csvHeader());
    const std::string ppg =
        simulator::csvLine(test::dataEvent(3, 0x10019, {1, 2, 3, 4, 5}), "MAX86907");
    const std::string meta = simulator::csvLine(test::flushComplete(11), "META_DATA");
    EXPECT_EQ(columns(ppg), header);
    EXPECT_EQ(columns(meta), header);
    EXPECT_EQ(ppg, "event,3,MAX86907,65561,1234567890123,1,2,3,4,5,,,,,");
    // The five value columns stay empty, then come what (1) and the flushed handle (11), then the
    // three columns that kernel calls use.
    EXPECT_EQ(meta, "event,0,META_DATA,0,0,,,,,,1,11,,,");
    // A field with a comma or quotes is quoted as a whole, and each quote inside it is doubled.
    EXPECT_EQ(simulator::csvLine(test::dataEvent(11, 0x10018, {5}), "Grip, \"rear\""),
              "event,11,\"Grip, \"\"rear\"\"\",65560,1234567890123,5,,,,,,,,,");
    // The length is passed with the bytes because a string built from the literal alone would end
    // before the NUL.
    const simulator::KernelCall write{42, simulator::KernelCall::kWrite,
                                      "/sys/class/input/event1/device/enable",
                                      std::string("1\0", 2), 0};
    const std::string kernel = simulator::kernelCsvLine(write);
    EXPECT_EQ(columns(kernel), header);
    // The time, 42, stands in the fifth column as it does for events, and the call, path and bytes
    // fill columns 13 to 15.
    EXPECT_EQ(kernel, "kernel,,,,42,,,,,,,,write,/sys/class/input/event1/device/enable,1\\0");
}

// What a bring-up engineer holds against the kernel driver: each write's
// bytes, NULs shown, and each ioctl by name.
TEST(EventFormat, KernelCallsShowTheirBytesAndRequests) {
    EXPECT_EQ(simulator::shownBytes(std::string("10000000\0", 9)), "10000000\\0");
    // The backslash is doubled so that a real backslash followed by 0 can be told from a shown
    // NUL.
    EXPECT_EQ(simulator::shownBytes(std::string("a\\\n\xff", 4)), "a\\\\\\x0a\\xff");
    // The argument is worked out from the request number: its low byte is 0x49, and EVIOCGABS
    // starts at 0x40, which leaves axis 9.
    EXPECT_EQ(simulator::ioctlName(0x80184549), "EVIOCGABS(9)");
    // Here the argument is the buffer length, taken from the size bits of the request: 0x4f is 79.
    EXPECT_EQ(simulator::ioctlName(0x804f4506), "EVIOCGNAME(79)");
    EXPECT_EQ(simulator::ioctlName(0x8008FD01), "MAX_HRM_SAMPLES");
    // A request without a known name is shown as its number, padded to eight hex digits.
    EXPECT_EQ(simulator::ioctlName(0x1234), "0x00001234");

    const simulator::KernelCall write{1000, simulator::KernelCall::kWrite,
                                      "/sys/class/sensors/grip_sensor/grip_flush",
                                      std::string("11\0", 3), 0};
    test::JsonValue json;
    ASSERT_TRUE(test::JsonReader::parse(simulator::kernelJsonLine(write), &json));
    EXPECT_EQ(json["record"].text, "kernel");
    EXPECT_EQ(json["call"].text, "write");
    EXPECT_EQ(json["bytes"].text, "11\\0");
    // The length counts the bytes written, two digits and the NUL, not the four characters that
    // show them.
    EXPECT_EQ(json["length"].number, 3);
    EXPECT_EQ(json["timestamp"].number, 1000);
    const simulator::KernelCall ioctl{3000000, simulator::KernelCall::kIoctl, "/dev/input/event2",
                                      "", 0x80184549};
    test::JsonValue request;
    ASSERT_TRUE(test::JsonReader::parse(simulator::kernelJsonLine(ioctl), &request));
    EXPECT_EQ(request["name"].text, "EVIOCGABS(9)");
    EXPECT_EQ(request["request"].text, "0x80184549");
    EXPECT_EQ(
        simulator::kernelLiveLine(write, 0),
        "    0.000 s kernel write /sys/class/sensors/grip_sensor/grip_flush \"11\\0\" (3 bytes)");
    // Times are in nanoseconds and shown relative to the second argument: 3000000 less 1000000 is
    // 0.002 s.
    EXPECT_EQ(simulator::kernelLiveLine(ioctl, 1000000),
              "    0.002 s kernel ioctl /dev/input/event2 EVIOCGABS(9) 0x80184549");
}

TEST(EventFormat, LiveLinesSpellOutStates) {
    const struct {
        sensors_event_t event;
        const char* state;
    } cases[] = {
        {test::dataEvent(4, 0x10029, {-2, -5}), "(I2C error)"},
        {test::dataEvent(4, 0x10029, {-2, -4}), "(photo well full)"},
        {test::dataEvent(4, 0x10029, {-2, -3}), "(ambient stopped)"},
        {test::dataEvent(4, 0x10029, {-1, 100}), "(flicker 100 Hz)"},
        {test::dataEvent(4, 0x10029, {-1, -2}), "(flicker not measured)"},
        {test::dataEvent(5, 0x1002C, {-1}), "(near)"},
        {test::dataEvent(5, 0x1002C, {-3}), "(far)"},
        {test::dataEvent(11, 0x10018, {5}), "(gripped)"},
        {test::dataEvent(11, 0x10018, {0}), "(released)"},
    };
    for (const auto& c : cases) {
        // The start is set 1.5 s before the event, so the line must show the time elapsed and not
        // the raw timestamp.
        const std::string line = simulator::liveLine(c.event, "x", c.event.timestamp - 1500000000);
        EXPECT_NE(line.find(c.state), std::string::npos) << line;
        EXPECT_NE(line.find("1.500 s"), std::string::npos) << line;
    }
    // An ordinary reading has no state, so nothing is added to its line.
    EXPECT_EQ(simulator::eventState(test::dataEvent(4, 0x10029, {420, 0})), "");
    EXPECT_NE(simulator::liveLine(test::flushComplete(3), "META_DATA", 0)
                  .find("flush complete for handle 3"),
              std::string::npos);
}

}  // namespace

// The live view's pace.
#include <stdio.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "drivers/base/sensor_constants.h"
#include "tests/simulator/SensorFixtures.h"
#include "tools/sensors-bio-sim/outputs/EventPrinter.h"

namespace {

// The live view with one value line per sensor and second.
TEST(EventPrinter, LiveViewPacesValuesButShowsEachChangeOfState) {
    char* text = nullptr;
    size_t size = 0;
    // The stream allocates the buffer. Text and size are dependable only after a flush or close,
    // so they are read after fclose, and the test frees the buffer.
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        // The inner scope ends the printer's life before its stream is closed.
        simulator::EventPrinter printer(simulator::OutputFormat::kLive, 1, out);
        printer.begin(0, {0x10029});
        // Traced through: 420 is shown as the first value, 421 falls in the same second, the first
        // -4 is a new state, its two repeats are held back, 422 is held back although the state
        // has ended, and the last -4 shows again because the state had gone in between.
        const struct {
            float light, status;
        } samples[] = {{420, 0}, {421, 0}, {-2, -4}, {-2, -4}, {-2, -4}, {422, 0}, {-2, -4}};
        int64_t t = 0;
        for (const auto& sample : samples) {
            sensors_event_t event = test::dataEvent(4, 0x10029, {sample.light, sample.status});
            // Steps of 10 ms put all seven samples within 70 ms, so pacing alone would let just
            // one line through.
            event.timestamp = t += 10000000;
            printer.event(event, "light");
        }
        // Sent within the same second as the samples, yet expected in the output: pacing must not
        // hold back a flush completion.
        printer.event(test::flushComplete(4), "META_DATA");
        printer.end();
    }
    fclose(out);
    const std::string lines(text, size);
    free(text);
    EXPECT_NE(lines.find("light=420"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("light=421"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("light=422"), std::string::npos) << lines;
    // The saturation is shown when it begins and when it comes back.
    size_t saturated = 0;
    for (size_t at = lines.find("(photo well full)"); at != std::string::npos;
         at = lines.find("(photo well full)", at + 1))
        ++saturated;
    EXPECT_EQ(saturated, 2u) << lines;
    EXPECT_NE(lines.find("flush complete for handle 4"), std::string::npos) << lines;
}

// The live view's header names the raw PPG's fields when it streams.
TEST(EventPrinter, LiveViewHeaderExplainsTheRawPpgFields) {
    // The explanation needs both the live format and the raw PPG among the types; the second and
    // third cases each lack one of the two.
    const struct {
        simulator::OutputFormat format;
        std::set<int> types;
        bool explained;
    } cases[] = {
        {simulator::OutputFormat::kLive, {SENSOR_TYPE_BIO, SENSOR_TYPE_GRIP}, true},
        {simulator::OutputFormat::kLive, {SENSOR_TYPE_GRIP}, false},
        {simulator::OutputFormat::kJsonl, {SENSOR_TYPE_BIO}, false},
    };
    for (const auto& c : cases) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        {
            simulator::EventPrinter printer(c.format, 10, out);
            printer.begin(0, c.types);
            printer.end();
        }
        fclose(out);
        const std::string lines(text, size);
        free(text);
        EXPECT_EQ(
            lines.find("v2, v3, v4 = the kernel's REL_Z, REL_RX, REL_RY\n") != std::string::npos,
            c.explained)
            << lines;
    }
}

}  // namespace

/*
 * Checks the platform functions the drivers call: log line format and filtering, property lookup,
 * and the boot-time clock. The log tests run a callback with standard error redirected to a
 * temporary file and compare the captured text exactly. The log filter and the environment belong
 * to the whole process, so the log tests change the filter through setLogTags and the fixture
 * clears it afterwards, while the property tests unset the variables they used.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <utils/SystemClock.h>

#include "drivers/base/sensor_constants.h"
#include "log_sink.h"

namespace {

// What the log writes to standard error while fn runs, with the tests' log
// sink (and so their error-line check) set aside.
template <typename Fn>
std::string stderrOf(Fn fn) {
    // The call returns the sink it replaces, which is moved back once fn has run.
    platform::LogSink tests_sink = platform::setLogSink({});
    // Flushed before the switch, so text buffered earlier doesn't end up in the captured file.
    fflush(stderr);
    FILE* sink = tmpfile();
    // The duplicate keeps the real standard error open while descriptor 2 points at the file;
    // without it there would be nothing to restore.
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    fn();
    dup2(saved, STDERR_FILENO);
    close(saved);
    platform::setLogSink(std::move(tests_sink));
    std::string text;
    // Descriptor 2 shares its file offset with the temporary file, so after fn the offset stands
    // at the end of the text.
    rewind(sink);
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), sink)) > 0) text.append(chunk, n);
    fclose(sink);
    return text;
}

// The log reads its filter once; each change goes through the reset hook.
void setLogTags(const char* filter) {
    if (filter != nullptr)
        setenv("ANDROID_LOG_TAGS", filter, 1);
    else
        unsetenv("ANDROID_LOG_TAGS");
    platform::resetLogFilter();
}

class LogLine : public testing::Test {
protected:
    // Runs after a failed assertion too, so a filter such as "*:S" can't silence the log in later
    // tests.
    void TearDown() override { setLogTags(nullptr); }
};

TEST_F(LogLine, IsPriorityTagAndMessageWithOneNewline) {
    setLogTags(nullptr);
    const std::string out = stderrOf([] {
        __android_log_print(ANDROID_LOG_ERROR, "Sensors", "%s hrm_sensor name file open error.\n",
                            "sensors__get_sensors_list");
        __android_log_print(ANDROID_LOG_VERBOSE, "T", "v%d", 2);
        __android_log_print(ANDROID_LOG_DEBUG, "T", "d");
        __android_log_print(ANDROID_LOG_INFO, "T", "i");
        __android_log_print(ANDROID_LOG_WARN, "T", "w");
        __android_log_print(ANDROID_LOG_FATAL, "T", "f");
    });
    EXPECT_EQ(out,
              "E/Sensors: sensors__get_sensors_list hrm_sensor name file open error.\n"
              "V/T: v2\nD/T: d\nI/T: i\nW/T: w\nF/T: f\n");
}

// The message is cut from 2000 to 1023 characters and the tag from 200 to 120. The cut also loses
// the message's own newline, yet the line must still end with one.
TEST_F(LogLine, LongMessageAndTagAreCutAndTheLineStillEndsOnce) {
    setLogTags(nullptr);
    const std::string message(2000, 'm');
    const std::string tag(200, 't');
    const std::string out = stderrOf([&] {
        __android_log_print(ANDROID_LOG_ERROR, "T", "%s\n", message.c_str());
        __android_log_print(ANDROID_LOG_ERROR, tag.c_str(), "m");
    });
    EXPECT_EQ(out,
              "E/T: " + std::string(1023, 'm') + "\n" + "E/" + std::string(120, 't') + ": m\n");
}

TEST_F(LogLine, FilterTakesLogcatForm) {
    // A tag's own entry beats "*". Tags with no entry print everything when "*" is absent, as
    // Sensors does under "SensorsBio:I", and a tag named without a priority prints everything too.
    const struct {
        const char* filter;
        const char* expected;
    } cases[] = {
        {"*:E", "E/SensorsBio: e\nE/Sensors: e\n"},
        {"SensorsBio:D *:S", "D/SensorsBio: d\nE/SensorsBio: e\n"},
        {"SensorsBio:I", "E/SensorsBio: e\nD/Sensors: d\nE/Sensors: e\n"},
        {"Sensors:S SensorsBio", "D/SensorsBio: d\nE/SensorsBio: e\n"},
        {"*:S", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        setLogTags(c.filter);
        const std::string out = stderrOf([] {
            __android_log_print(ANDROID_LOG_DEBUG, "SensorsBio", "d");
            __android_log_print(ANDROID_LOG_ERROR, "SensorsBio", "e");
            __android_log_print(ANDROID_LOG_DEBUG, "Sensors", "d");
            __android_log_print(ANDROID_LOG_ERROR, "Sensors", "e");
        });
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(LogLine, FilterIsReadOnceUntilReset) {
    setLogTags("*:S");
    const auto logOne = [] { __android_log_print(ANDROID_LOG_ERROR, "T", "e"); };
    EXPECT_EQ(stderrOf(logOne), "");
    setenv("ANDROID_LOG_TAGS", "*:V", 1);
    EXPECT_EQ(stderrOf(logOne), "") << "the filter was read again without a reset";
    platform::resetLogFilter();
    EXPECT_EQ(stderrOf(logOne), "E/T: e\n");
}

TEST(Property, IsTheEnvironmentVariableOfItsNameElseTheDefault) {
    char value[PROPERTY_VALUE_MAX];
    unsetenv("ro.debug_level");
    // The result is the length of the value stored, 6 for either level text. With a null default
    // and no variable, the value is empty and the length 0.
    EXPECT_EQ(property_get("ro.debug_level", value, DEBUG_LEVEL_LOW), 6);
    EXPECT_STREQ(value, DEBUG_LEVEL_LOW);
    setenv("ro.debug_level", DEBUG_LEVEL_HIGH, 1);
    EXPECT_EQ(property_get("ro.debug_level", value, DEBUG_LEVEL_LOW), 6);
    EXPECT_STREQ(value, DEBUG_LEVEL_HIGH);
    unsetenv("ro.debug_level");
    EXPECT_EQ(property_get("ro.debug_level", value, nullptr), 0);
    EXPECT_STREQ(value, "");
}

TEST(Property, LongValueIsCutToTheBuffer) {
    const std::string long_value(200, 'x');
    setenv("ro.long", long_value.c_str(), 1);
    // The eight extra bytes hold '#', so a write past PROPERTY_VALUE_MAX shows. The longest value
    // ends with its NUL at index PROPERTY_VALUE_MAX - 1.
    char value[PROPERTY_VALUE_MAX + 8];
    memset(value, '#', sizeof(value));
    EXPECT_EQ(property_get("ro.long", value, ""), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(strlen(value), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
    EXPECT_EQ(value[PROPERTY_VALUE_MAX], '#') << "wrote past the property buffer";
    unsetenv("ro.long");
}

// Two direct readings bracket the tested one. The clock never runs backwards, so no tolerance is
// needed.
TEST(Clock, IsBootTimeInNanoseconds) {
    timespec before;
    clock_gettime(CLOCK_BOOTTIME, &before);
    const int64_t now = android::elapsedRealtimeNano();
    timespec after;
    clock_gettime(CLOCK_BOOTTIME, &after);
    EXPECT_GE(now, before.tv_sec * 1000000000LL + before.tv_nsec);
    EXPECT_LE(now, after.tv_sec * 1000000000LL + after.tv_nsec);
}

}  // namespace

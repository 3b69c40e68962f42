// The module's log: its place, its layout and the counts of its lines.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <string>
#include <utility>

#include <android/log.h>
#include <gtest/gtest.h>

#include "platform/log_sink.h"
#include "sim/RemoveTree.h"
#include "tools/sensors-bio-sim/outputs/LogFile.h"

namespace {

// One place whatever the other options or the current directory.
TEST(LogFile, DefaultPlaceIsTheUsersStateDirectory) {
    const struct {
        const char* state;  // XDG_STATE_HOME, nullptr: unset
        const char* home;
        const char* log;
    } cases[] = {
        {"/s", "/h", "/s/sensors-bio-sim.log"},
        {nullptr, "/h", "/h/.local/state/sensors-bio-sim.log"},
        // XDG ignores a relative one.
        {"relative", "/h", "/h/.local/state/sensors-bio-sim.log"},
        {nullptr, nullptr, ""},
    };
    const char* const kept_state = getenv("XDG_STATE_HOME");
    const char* const kept_home = getenv("HOME");
    const std::string state_before = kept_state ? kept_state : "";
    const std::string home_before = kept_home ? kept_home : "";
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const auto& c : cases) {
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        EXPECT_EQ(simulator::defaultLogPath(), c.log) << (c.state ? c.state : "unset");
    }
    set("XDG_STATE_HOME", kept_state ? state_before.c_str() : nullptr);
    set("HOME", kept_home ? home_before.c_str() : nullptr);
}

TEST(LogFile, LinesTakeLogcatsThreadtimeLayout) {
    // 2017-03-14 09:05:07.042 in local time.
    struct tm local {};
    local.tm_year = 117;
    local.tm_mon = 2;
    local.tm_mday = 14;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    const int64_t ns = static_cast<int64_t>(mktime(&local)) * 1000000000 + 42000000;
    EXPECT_EQ(
        simulator::threadtimeLine(ns, 1234, 1240, 6, "Sensors", "pollEvents, readEvents nb = 0"),
        "03-14 09:05:07.042  1234  1240 E Sensors : pollEvents, readEvents nb = 0\n");
    EXPECT_EQ(simulator::threadtimeLine(ns, 1, 2, 3, "SensorsBio", "x"),
              "03-14 09:05:07.042     1     2 D SensorsBio: x\n");
}

TEST(LogFile, CountsExactlyTheMessagesItWasAskedFor) {
    const std::string dropped = "GripSensor::readEvents, events dropped by the kernel";
    // The file takes the log over while it lives; the test's own sink comes back after.
    platform::LogSink previous = platform::setLogSink({});
    {
        simulator::LogFile log;
        std::string error;
        ASSERT_TRUE(log.open("-", &error)) << error;
        log.countMessage('W', "SensorsBio", dropped);
        log.capture();
        for (int i = 0; i < 2; ++i)
            __android_log_print(ANDROID_LOG_WARN, "SensorsBio", "%s", dropped.c_str());
        __android_log_print(ANDROID_LOG_INFO, "SensorsBio", "%s", dropped.c_str());
        __android_log_print(ANDROID_LOG_WARN, "Sensors", "%s", dropped.c_str());
        __android_log_print(ANDROID_LOG_WARN, "SensorsBio", "%s, twice", dropped.c_str());
        EXPECT_EQ(log.messageCount('W', "SensorsBio", dropped), 2);
        EXPECT_EQ(log.messageCount('I', "SensorsBio", dropped), 0);
        EXPECT_EQ(log.lines(), 5);
    }
    platform::setLogSink(std::move(previous));
}

// A line that does not fit (a full disk, here a file size limit) is taken
// back whole from the log that runs share, so the next run's first line
// does not carry half of it; the run is told, as of any failed line.
TEST(LogFile, LineThatDoesNotFitLeavesTheSharedLogWhole) {
    std::string dir = ::testing::TempDir() + "/log-file-XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    const std::string path = dir + "/sensors-bio-sim.log";
    std::ofstream(path) << "earlier\n";
    struct rlimit kept;
    getrlimit(RLIMIT_FSIZE, &kept);
    struct rlimit small = kept;
    small.rlim_cur = 8 + 20;
    void (*kept_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    platform::LogSink previous = platform::setLogSink({});
    std::string error;
    {
        simulator::LogFile log;
        ASSERT_TRUE(log.append(path, &error)) << error;
        log.capture();
        setrlimit(RLIMIT_FSIZE, &small);
        __android_log_print(ANDROID_LOG_INFO, "SensorsBio", "a line longer than the room left");
        setrlimit(RLIMIT_FSIZE, &kept);
        error = log.writeError();
        EXPECT_TRUE(log.finish(&error)) << error;
    }
    platform::setLogSink(std::move(previous));
    signal(SIGXFSZ, kept_handler);
    EXPECT_NE(error.find("cannot write the log " + path + ": File too large"), std::string::npos)
        << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "earlier\n");
    sim::removeTree(dir);
}

}  // namespace

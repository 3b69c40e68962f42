// The paths --capture leads from /data into the user's directory.
#include <limits.h>

#include <string>

#include <gtest/gtest.h>

#include "tools/sensors-bio-sim/service/DataPaths.h"

namespace {

using simulator::dataPath;

TEST(DataPaths, OnlyDataAndWhatIsBelowItMove) {
    const struct {
        const char* path;
        const char* taken;
    } cases[] = {
        {"/data", "/home/u/cap"},   {"/data/HRM_debug/x.csv", "/home/u/cap/HRM_debug/x.csv"},
        {"/database", "/database"}, {"/sys/class/input", "/sys/class/input"},
        {"data/x", "data/x"},
    };
    char buffer[PATH_MAX];
    for (const auto& c : cases) {
        const char* taken = nullptr;
        ASSERT_TRUE(dataPath(c.path, "/home/u/cap", buffer, sizeof(buffer), &taken)) << c.path;
        EXPECT_STREQ(taken, c.taken) << c.path;
    }
    const char* taken = nullptr;
    EXPECT_TRUE(dataPath("/data/x", "", buffer, sizeof(buffer), &taken));
    EXPECT_STREQ(taken, "/data/x");
}

// A path that does not fit under the directory fails rather than fall back
// to the machine's /data.
TEST(DataPaths, PathTooLongUnderTheDirectoryIsRefused) {
    const std::string dir = "/" + std::string(PATH_MAX - 12, 'd');
    char buffer[PATH_MAX];
    const char* taken = nullptr;
    EXPECT_TRUE(dataPath("/data/a", dir.c_str(), buffer, sizeof(buffer), &taken));
    EXPECT_EQ(taken, std::string(dir + "/a"));
    EXPECT_FALSE(dataPath("/data/HRM_debug/x.csv", dir.c_str(), buffer, sizeof(buffer), &taken));
}

}  // namespace

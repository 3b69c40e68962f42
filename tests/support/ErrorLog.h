// Every test fails on an error-level log line (ANDROID_LOG_ERROR or above)
// that it did not declare it expects. A test declares its expected lines
// before or after it provokes them:
//
//     test::expectError("pollEvents, readEvents nb = 0, i = 0").times(samples);
//     test::expectErrorStartingWith("HrmSensor_common::can not find flickerInit : ");
//     test::expectErrorMatching(R"(GripSensor: (wrong|no) fill\(-?\d+\))").anyTimes();
//
// A declaration holds until the test ends (one made in a suite's set-up,
// until that set-up ends) and by default asks for the line at least once.
// A line counts for the first declaration it matches that still wants lines,
// else for the first that has room for it.
#pragma once

#include <limits>
#include <regex>
#include <string>

namespace test {

class ExpectedError {
public:
    enum class Match { kExact, kPrefix, kPattern };

    ExpectedError& times(int n) { return between(n, n); }
    ExpectedError& atLeast(int n) { return between(n, std::numeric_limits<int>::max()); }
    // For lines whose number depends on scheduling, zero included.
    ExpectedError& anyTimes() { return atLeast(0); }

private:
    friend class ErrorLogCheck;
    ExpectedError(std::string text, Match match, const char* file, int line);
    ExpectedError& between(int low, int high);
    bool matches(const std::string& message) const;
    std::string describe() const;

    std::string text;
    Match match;
    std::regex regex;
    const char* file;
    int line;
    int minimum = 1;
    int maximum = std::numeric_limits<int>::max();
    int seen = 0;
};

// Messages are matched as logcat shows them, without a final newline.
// A line of exactly this message.
ExpectedError& expectError(const std::string& message, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE());
// A line whose message begins with this text.
ExpectedError& expectErrorStartingWith(const std::string& prefix,
                                       const char* file = __builtin_FILE(),
                                       int line = __builtin_LINE());
// A line whose whole message matches this ECMAScript regular expression.
ExpectedError& expectErrorMatching(const std::string& pattern, const char* file = __builtin_FILE(),
                                   int line = __builtin_LINE());

// Checks the error lines logged since the last check against the declarations
// made since then, at once rather than at the test's end.
void checkErrorLog();

// Initialises GoogleTest, checks every test's error lines and runs all tests:
// the body of every test program's main.
int runAllTests(int argc, char** argv);

}  // namespace test

// The poll device's own log lines: tag "Sensors", error priority.
#pragma once

#include <string>

#include <android/log.h>

#include "tests/support/LogCapture.h"

namespace test {

// How many of them begin with prefix.
inline int pollErrorsStartingWith(const LogCapture& log, const std::string& prefix) {
    int n = 0;
    for (const LogLine& line : log.lines())
        if (line.prio == ANDROID_LOG_ERROR && line.tag == "Sensors" &&
            line.message.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

}  // namespace test

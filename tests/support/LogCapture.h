// Collects the module's log lines in-process while it lives. Captures nest:
// each passes its lines on to the one it replaced, so the error-log check
// (ErrorLogCheck.h) sees every line while a test holds its own capture.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <android/log.h>

#include "platform/log_sink.h"

namespace test {

struct LogLine {
    int prio;
    std::string tag;
    std::string message;
};

class LogCapture {
public:
    // Keeps the lines of at least minimum_prio; passes on every line.
    explicit LogCapture(int minimum_prio = ANDROID_LOG_VERBOSE);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // How many lines carry exactly this priority, tag and message.
    int count(int prio, const std::string& tag, const std::string& message) const;
    bool contains(int prio, const std::string& tag, const std::string& message) const {
        return count(prio, tag, message) > 0;
    }
    // Lines of one tag, as "<P>/<message>" strings, for readable failures.
    std::vector<std::string> messages(const std::string& tag) const;
    // Hands over the lines kept so far and forgets them.
    std::vector<LogLine> take();
    void clear();

private:
    const int minimum_prio;
    mutable std::mutex mutex;
    std::vector<LogLine> captured;
    platform::LogSink previous;
};

// "E/tag: message", as the log library prints a line.
std::string formatLine(const LogLine& line);

}  // namespace test

// Collects the module's log lines in-process while it lives.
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
    LogCapture();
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
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<LogLine> captured;
    platform::LogSink previous;
};

}  // namespace test

#include "LogCapture.h"

namespace test {

LogCapture::LogCapture() {
    previous = platform::setLogSink(
        [this](int prio, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            captured.push_back({prio, tag, message});
        });
}

LogCapture::~LogCapture() {
    platform::setLogSink(std::move(previous));
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
}

int LogCapture::count(int prio, const std::string& tag,
                      const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& line : captured)
        if (line.prio == prio && line.tag == tag && line.message == message) ++n;
    return n;
}

std::vector<std::string> LogCapture::messages(const std::string& tag) const {
    static const char letters[] = "??VDIWEF";
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& line : captured) {
        if (line.tag != tag) continue;
        char letter = line.prio >= 0 && line.prio < 8 ? letters[line.prio] : '?';
        out.push_back(std::string(1, letter) + "/" + line.message);
    }
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    captured.clear();
}

}  // namespace test

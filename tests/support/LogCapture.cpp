/*
 * Puts a sink into the log library that keeps lines and hands every line to the sink it replaced.
 * The constructor installs the sink and the destructor puts the old one back, so nested captures
 * must end in reverse order. One mutex guards the kept lines and the previous sink, because lines
 * may arrive from other threads.
 */
#include "LogCapture.h"

#include <utility>

namespace test {

namespace {

char priorityLetter(int prio) {
    // Indexed by Android's priority numbers: 2 gives V and 7 gives F, while 0, 1 and anything
    // outside the table give '?'.
    static const char letters[] = "??VDIWEF";
    return prio >= 0 && prio < 8 ? letters[prio] : '?';
}

}  // namespace

LogCapture::LogCapture(int minimum_prio) : minimum_prio(minimum_prio) {
    // The log library calls the sink under its lock; previous is guarded by
    // ours, so a line logged by another thread while this capture is being
    // installed is kept here but not passed on.
    platform::LogSink replaced =
        platform::setLogSink([this](int prio, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            if (prio >= this->minimum_prio) captured.push_back({prio, tag, message});
            if (previous) previous(prio, tag, message);
        });
    std::lock_guard<std::mutex> lock(mutex);
    previous = std::move(replaced);
}

LogCapture::~LogCapture() {
    // Copied, not moved: a line arriving before the swap still has to be passed on. The mutex is
    // released before setLogSink, as the sink takes it while the log library holds its own lock.
    platform::LogSink restored;
    {
        std::lock_guard<std::mutex> lock(mutex);
        restored = previous;
    }
    platform::setLogSink(std::move(restored));
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
}

int LogCapture::count(int prio, const std::string& tag, const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& line : captured)
        if (line.prio == prio && line.tag == tag && line.message == message) ++n;
    return n;
}

std::vector<std::string> LogCapture::messages(const std::string& tag) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& line : captured) {
        if (line.tag != tag) continue;
        out.push_back(std::string(1, priorityLetter(line.prio)) + "/" + line.message);
    }
    return out;
}

std::vector<LogLine> LogCapture::take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(captured, {});
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    captured.clear();
}

std::string formatLine(const LogLine& line) {
    std::string text =
        std::string(1, priorityLetter(line.prio)) + "/" + line.tag + ": " + line.message;
    // Drops one trailing newline at most; the prefix keeps the text from being empty here.
    if (text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace test

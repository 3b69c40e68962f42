/*
 * Formats log messages as logcat-style lines, writes them to a file or to standard error, and
 * counts them. capture() routes the platform's log sink into write(), which may run on several
 * threads; one mutex covers the counters and the output. Counting does not depend on the output: a
 * line that cannot be written is still counted.
 */
#include "LogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <android/log.h>

#include "platform/log_sink.h"

namespace simulator {

// The letters follow the order of the Android priorities, starting at verbose: info is two above
// it and gives the third letter, I. A value outside the range is shown as V.
char priorityLetter(int priority) {
    static const char kLetters[] = "VDIWEF";
    if (priority < ANDROID_LOG_VERBOSE || priority > ANDROID_LOG_FATAL) return 'V';
    return kLetters[priority - ANDROID_LOG_VERBOSE];
}

// The milliseconds are the remainder within the second: 1234567890 ns is second 1 and 234 ms. Only
// the prefix goes through the fixed buffer; the message is appended as a string, so its length is
// not limited.
std::string threadtimeLine(int64_t realtime_ns, pid_t pid, pid_t tid, int priority,
                           const std::string& tag, const std::string& message) {
    const time_t seconds = static_cast<time_t>(realtime_ns / 1000000000);
    struct tm local;
    // The reentrant form, as several threads may be logging at once.
    localtime_r(&seconds, &local);
    char head[96];
    snprintf(head, sizeof(head),
             "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %-8s: ", local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(realtime_ns / 1000000 % 1000), static_cast<int>(pid),
             static_cast<int>(tid), priorityLetter(priority), tag.c_str());
    return head + message + "\n";
}

// The sink captures this object, so it is removed before the descriptor is closed. The comparison
// spares standard error, which is not ours to close, and a descriptor that was never opened.
LogFile::~LogFile() {
    if (captured) platform::setLogSink({});
    if (fd > STDERR_FILENO) close(fd);
}

bool LogFile::open(const std::string& file, std::string* error) {
    path = file;
    if (file == "-") {
        fd = STDERR_FILENO;
        return true;
    }
    // An existing log is emptied, not appended to.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write the log " + file + ": " + strerror(errno);
        return false;
    }
    return true;
}

void LogFile::capture() {
    captured = true;
    platform::setLogSink([this](int priority, const std::string& tag, const std::string& message) {
        write(priority, tag, message);
    });
}

void LogFile::write(int priority, const std::string& tag, const std::string& message) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // As logcat shows them: a message's own line feeds end no extra line.
    const size_t end = message.find_last_not_of('\n');
    const std::string line =
        threadtimeLine(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec, getpid(),
                       static_cast<pid_t>(syscall(SYS_gettid)), priority, tag,
                       end == std::string::npos ? "" : message.substr(0, end + 1));
    // Taken after the line is built, so threads format in parallel and wait only to count and
    // write. Lines can therefore land slightly out of time order.
    std::lock_guard<std::mutex> lock(mutex);
    ++line_counts[{priorityLetter(priority), tag}];
    // Matches the message as it was logged, with its trailing line feeds, not the trimmed text.
    // Only messages registered through countMessage are found.
    const auto counted = message_counts.find({priorityLetter(priority), tag, message});
    if (counted != message_counts.end()) ++counted->second;
    // One write per line, so a line is never split; a full disk costs lines,
    // not the run.
    if (fd >= 0) (void)!::write(fd, line.data(), line.size());
}

std::string LogFile::name() const {
    return path == "-" ? "standard error" : path;
}

std::map<std::pair<char, std::string>, long> LogFile::counts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return line_counts;
}

// Register a message before it can be logged, as earlier ones are not counted. Registering it
// again keeps the count it has.
void LogFile::countMessage(char priority, const std::string& tag, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    message_counts.insert({{priority, tag, message}, 0});
}

// 0 means either not seen or not registered.
long LogFile::messageCount(char priority, const std::string& tag,
                           const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto counted = message_counts.find({priority, tag, message});
    return counted != message_counts.end() ? counted->second : 0;
}

// Takes no lock itself: counts() does, and locking the same mutex twice would deadlock.
long LogFile::lines() const {
    long total = 0;
    for (const auto& entry : counts()) total += entry.second;
    return total;
}

}  // namespace simulator

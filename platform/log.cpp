#include <android/log.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "log_sink.h"

namespace {

std::mutex sink_mutex;
// Lets a line bound for standard error pass without the lock, which would
// otherwise order every logging thread and hide their races from sanitizers.
std::atomic<bool> sink_installed{false};
platform::LogSink& sink() {
    static platform::LogSink instance;
    return instance;
}

int priorityOfLetter(char letter) {
    switch (letter) {
        case 'V':
            return ANDROID_LOG_VERBOSE;
        case 'D':
            return ANDROID_LOG_DEBUG;
        case 'I':
            return ANDROID_LOG_INFO;
        case 'W':
            return ANDROID_LOG_WARN;
        case 'E':
            return ANDROID_LOG_ERROR;
        case 'F':
            return ANDROID_LOG_FATAL;
        case 'S':
            return ANDROID_LOG_SILENT;
        default:
            return -1;
    }
}

char letterOfPriority(int prio) {
    static const char letters[] = "VDIWEF";
    if (prio < ANDROID_LOG_VERBOSE || prio > ANDROID_LOG_FATAL) return 'V';
    return letters[prio - ANDROID_LOG_VERBOSE];
}

// logcat's filter form: "tag:P" entries separated by blanks, "*" for every
// tag not named; a tag without a priority means V. Unnamed tags pass.
//
// The variable is read and split once, not at every call: the event path
// logs, and a phone's filter does not change under a running process.
// Tests that change it call platform::resetLogFilter.
class LogFilter {
public:
    bool passes(int prio, const char* tag) {
        if (!parsed.load(std::memory_order_acquire)) parse();
        // Below every entry's priority no tag can pass: the usual case of a
        // silenced debug or error line costs one comparison.
        if (prio < lowest) return false;
        return prio >= minimumPriority(tag);
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        parsed.store(false, std::memory_order_release);
    }

private:
    struct Entry {
        const char* name;
        size_t name_len;
        int prio;
    };

    int minimumPriority(const char* tag) const {
        const size_t tag_len = strlen(tag);
        int by_tag = -1;
        // The last entry that names the tag wins, as the last "*" does.
        for (size_t i = 0; i < entry_count; ++i) {
            const Entry& entry = entries[i];
            if (entry.name_len == tag_len && memcmp(entry.name, tag, tag_len) == 0)
                by_tag = entry.prio;
        }
        return by_tag >= 0 ? by_tag : by_default;
    }

    // Only the first sizeof(text) - 1 bytes of the variable are read: far
    // more than a filter of every tag on a phone needs.
    void parse() {
        std::lock_guard<std::mutex> lock(mutex);
        if (parsed.load(std::memory_order_relaxed)) return;
        const char* filter = getenv("ANDROID_LOG_TAGS");
        snprintf(text, sizeof(text), "%s", filter != nullptr ? filter : "");
        entry_count = 0;
        by_default = ANDROID_LOG_VERBOSE;
        const char* p = text;
        while (*p != '\0' && entry_count < kMaxEntries) {
            while (*p == ' ' || *p == '\t' || *p == ',') ++p;
            const char* start = p;
            while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ',') ++p;
            const size_t len = static_cast<size_t>(p - start);
            if (len == 0) continue;
            const char* colon = static_cast<const char*>(memchr(start, ':', len));
            const size_t name_len = colon ? static_cast<size_t>(colon - start) : len;
            int prio = ANDROID_LOG_VERBOSE;
            if (colon != nullptr && colon + 1 < start + len) {
                prio = priorityOfLetter(colon[1]);
                if (prio < 0) continue;
            }
            if (name_len == 1 && start[0] == '*')
                by_default = prio;
            else
                entries[entry_count++] = Entry{start, name_len, prio};
        }
        lowest = by_default;
        for (size_t i = 0; i < entry_count; ++i)
            if (entries[i].prio < lowest) lowest = entries[i].prio;
        // Publishes the table to callers that test parsed without the lock.
        parsed.store(true, std::memory_order_release);
    }

    static constexpr size_t kMaxEntries = 64;

    std::mutex mutex;
    std::atomic<bool> parsed{false};
    char text[1024] = {};
    Entry entries[kMaxEntries] = {};
    size_t entry_count = 0;
    int by_default = ANDROID_LOG_VERBOSE;
    int lowest = ANDROID_LOG_VERBOSE;
};

// Constant-initialised: usable by loggers that run before main.
LogFilter log_filter;

}  // namespace

namespace platform {

LogSink setLogSink(LogSink replacement) {
    std::lock_guard<std::mutex> lock(sink_mutex);
    LogSink previous = std::move(sink());
    sink() = std::move(replacement);
    sink_installed.store(static_cast<bool>(sink()));
    return previous;
}

void resetLogFilter() {
    log_filter.reset();
}

}  // namespace platform

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    if (tag == nullptr) tag = "";
    if (!log_filter.passes(prio, tag)) return 0;

    // Composed on the stack, so logging allocates nothing, and formatted once:
    // the message lands right after its "<P>/<tag>: " prefix.
    constexpr size_t kMessageBytes = 1024;
    constexpr size_t kTagBytes = 120;
    char line[kTagBytes + 4 + kMessageBytes + 1];
    const size_t tag_len = strnlen(tag, kTagBytes);
    line[0] = letterOfPriority(prio);
    line[1] = '/';
    memcpy(line + 2, tag, tag_len);
    memcpy(line + 2 + tag_len, ": ", 2);
    const size_t prefix_len = 4 + tag_len;
    char* message = line + prefix_len;
    int n = vsnprintf(message, kMessageBytes, fmt, ap);
    if (n < 0) return n;
    size_t len = strnlen(message, kMessageBytes);

    // The sink gets the message exactly as formatted, final newline included.
    if (sink_installed.load()) {
        std::lock_guard<std::mutex> lock(sink_mutex);
        if (sink()) {
            sink()(prio, tag, std::string(message, len));
            return static_cast<int>(len);
        }
    }
    // The line on standard error ends in one newline of its own.
    if (len > 0 && message[len - 1] == '\n') --len;
    message[len] = '\n';
    // One write per line keeps lines of concurrent threads whole.
    ssize_t written = write(STDERR_FILENO, line, prefix_len + len + 1);
    return written < 0 ? -1 : static_cast<int>(len);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    // A filtered line returns before its arguments are gathered.
    if (!log_filter.passes(prio, tag != nullptr ? tag : "")) return 0;
    va_list ap;
    va_start(ap, fmt);
    int result = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return result;
}

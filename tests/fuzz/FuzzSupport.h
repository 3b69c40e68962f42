// Shared pieces of the fuzz harnesses: a reader over the fuzzer's bytes, a
// check that ends the run with a message, and a recorder of log lines.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/log_sink.h"

// A failed check is a finding: libFuzzer keeps the input that caused it.
#define FUZZ_CHECK(condition, ...)                                                        \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                                 \
            fputc('\n', stderr);                                                          \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

namespace fuzz {

// Takes values from the front of the input; an exhausted input yields zeros,
// so every byte string decodes to some run.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool empty() const { return size == 0; }
    size_t remaining() const { return size; }

    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    // A value in [0, n) for n > 0.
    unsigned below(unsigned n) { return byte() % n; }
    bool flag() { return byte() & 1; }

    // Copies up to n bytes into out, zero-filling what the input lacks.
    void bytes(void* out, size_t n) {
        if (n == 0) return;
        const size_t taken = n < size ? n : size;
        memcpy(out, data, taken);
        memset(static_cast<uint8_t*>(out) + taken, 0, n - taken);
        data += taken;
        size -= taken;
    }
    template <typename T>
    T value() {
        T result;
        bytes(&result, sizeof(result));
        return result;
    }

private:
    const uint8_t* data;
    size_t size;
};

struct LogLine {
    int prio;
    std::string tag;
    std::string message;
};

// Collects the module's log lines while it lives (and keeps the fuzzer's
// output free of them).
class LogRecorder {
public:
    LogRecorder() {
        platform::setLogSink([this](int prio, const std::string& tag, const std::string& message) {
            lines.push_back({prio, tag, message});
        });
    }
    ~LogRecorder() { platform::setLogSink({}); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Whether a line with exactly this message was logged, and forgets the
    // lines seen so far.
    bool take(const std::string& message) {
        bool found = false;
        for (const LogLine& line : lines) found = found || line.message == message;
        lines.clear();
        return found;
    }
    void clear() { lines.clear(); }

    // The messages logged at error priority (6), in order.
    std::vector<std::string> errors() const {
        std::vector<std::string> messages;
        for (const LogLine& line : lines)
            if (line.prio == 6) messages.push_back(line.message);
        return messages;
    }

    std::vector<LogLine> lines;
};

// printf into a std::string, for expected log lines.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fuzz

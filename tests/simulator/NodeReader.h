// A reader of the simulated phone's evdev nodes, for the tests of the
// kernel drivers that send on them.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace test {

// Reads whole input_event records from a simulated evdev node.
class NodeReader {
public:
    explicit NodeReader(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~NodeReader() {
        if (fd >= 0) close(fd);
    }
    bool opened() const { return fd >= 0; }

    // Records until `count` arrived or the generous timeout passed.
    std::vector<input_event> read(size_t count, int timeout_ms = 10000) {
        std::vector<input_event> records;
        while (records.size() < count) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, timeout_ms) != 1) break;
            input_event chunk[16];
            const ssize_t n = ::read(fd, chunk, sizeof(chunk));
            if (n <= 0) continue;
            records.insert(records.end(), chunk, chunk + n / sizeof(input_event));
        }
        return records;
    }

private:
    int fd;
};

}  // namespace test

// What the driver harnesses share: a pipe that plays a driver's input
// device, with a model of the records in it and in the driver's ring, and
// the comparison of the events a driver wrote with the events it owes.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <iterator>
#include <map>
#include <vector>

#include <hardware/sensors.h>

#include "drivers/base/InputFrame.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/SensorEvents.h"

namespace fuzz {

// Records as a kernel sends them: mostly the types and codes the drivers
// know, now and then anything.
inline input_event record(Input& input) {
    input_event event{};
    const uint8_t kind = input.byte();
    event.type = kind < 80    ? EV_SYN
                 : kind < 160 ? EV_REL
                 : kind < 240 ? EV_ABS
                              : input.value<uint16_t>();
    const uint8_t code = input.byte();
    event.code = code < 240 ? code % 17 : input.value<uint16_t>();
    const uint8_t value = input.byte();
    event.value = value < 192 ? value % 12 : input.value<int32_t>();
    return event;
}

// The driver's input descriptor is the read end of a pipe (the driver owns
// it); the feed writes whole records to the other end and follows them into
// the driver's ring.
class RecordFeed {
public:
    explicit RecordFeed(size_t capacity) : capacity(capacity) {
        int fds[2];
        FUZZ_CHECK(pipe2(fds, O_NONBLOCK) == 0, "no pipe");
        read_fd = fds[0];
        write_fd = fds[1];
    }
    ~RecordFeed() { close(write_fd); }
    RecordFeed(const RecordFeed&) = delete;
    RecordFeed& operator=(const RecordFeed&) = delete;

    // Handed to the driver, which closes it.
    int driverFd() const { return read_fd; }

    void send(const input_event& event) { sendBytes(&event, sizeof(event)); }
    // The first bytes of a record: a read that ends in them fails.
    void sendPart(const input_event& event, size_t bytes) { sendBytes(&event, bytes); }

    bool holds(bool (*ends_event)(const input_event&)) const {
        for (const input_event& event : ring)
            if (ends_event(event)) return true;
        return false;
    }

    // One fill of the ring: the records it adds, -EAGAIN for an empty pipe
    // (the descriptor does not block), or -EINVAL when the read ends inside
    // a record: what it read is lost.
    ssize_t fill() {
        if (ring.size() == capacity) return 0;
        if (queued.empty()) return -EAGAIN;
        const size_t want = (capacity - ring.size()) * sizeof(input_event);
        const size_t bytes = queued.size() < want ? queued.size() : want;
        std::vector<uint8_t> taken(queued.begin(), queued.begin() + static_cast<long>(bytes));
        queued.erase(queued.begin(), queued.begin() + static_cast<long>(bytes));
        if (bytes % sizeof(input_event) != 0) {
            lost_bytes = bytes;
            return -EINVAL;
        }
        for (size_t at = 0; at < bytes; at += sizeof(input_event)) {
            input_event event;
            memcpy(&event, &taken[at], sizeof(event));
            ring.push_back(event);
        }
        return static_cast<ssize_t>(bytes / sizeof(input_event));
    }
    // The byte count of the last read that ended inside a record.
    size_t lostBytes() const { return lost_bytes; }

    bool readable() const { return !queued.empty(); }

    // The records in the driver's ring, oldest first.
    std::deque<input_event> ring;

private:
    void sendBytes(const void* bytes, size_t size) {
        FUZZ_CHECK(write(write_fd, bytes, size) == static_cast<ssize_t>(size), "pipe full");
        const uint8_t* first = static_cast<const uint8_t*>(bytes);
        queued.insert(queued.end(), first, first + size);
    }

    const size_t capacity;
    int read_fd;
    int write_fd;
    std::deque<uint8_t> queued;
    size_t lost_bytes = 0;
};

// The ring's line for a read that ended inside a record.
inline std::string partialReadLine(size_t bytes) {
    return format("InputEventCircularReader::fill, received partial events(read : %d, size : %d)",
                  static_cast<int>(bytes), static_cast<int>(sizeof(input_event)));
}

// The events a driver owes, checked field by field against what it wrote.
// Timestamps cannot be predicted: a model names each with a number, and the
// events that share a number must share their timestamp; later numbers never
// come earlier in time. Number 0 stands for the timestamp 0.
class EventCheck {
public:
    struct Owed {
        sensors_event_t event;
        int stamp;
    };

    void expect(const sensors_event_t& event, int stamp) { owed.push_back({event, stamp}); }
    // Events that were owed but are rightly dropped.
    void drop() { owed.clear(); }
    int newStamp() { return ++last_stamp; }
    size_t owedCount() const { return owed.size(); }

    // Compares a call's result and events with what was owed, then forgets it.
    void check(const char* driver, int got, const sensors_event_t* events) {
        FUZZ_CHECK(got == static_cast<int>(owed.size()),
                   "%s: readEvents returned %d, owed %zu events", driver, got, owed.size());
        for (size_t i = 0; i < owed.size(); ++i) {
            sensors_event_t written = events[i];
            const int64_t timestamp = written.timestamp;
            written.timestamp = owed[i].event.timestamp;
            FUZZ_CHECK(
                memcmp(&written, &owed[i].event, sizeof(written)) == 0,
                "%s: event %zu: handle %d type %d data %g %g, owed handle %d type %d data %g %g",
                driver, i, written.sensor, written.type, written.data[0], written.data[1],
                owed[i].event.sensor, owed[i].event.type, owed[i].event.data[0],
                owed[i].event.data[1]);
            checkStamp(driver, owed[i].stamp, timestamp);
        }
        owed.clear();
    }

private:
    void checkStamp(const char* driver, int stamp, int64_t timestamp) {
        if (stamp == 0) {
            FUZZ_CHECK(timestamp == 0, "%s: timestamp %lld where 0 is owed", driver,
                       static_cast<long long>(timestamp));
            return;
        }
        auto known = stamps.find(stamp);
        if (known != stamps.end()) {
            FUZZ_CHECK(known->second == timestamp,
                       "%s: events of one sample with timestamps %lld and %lld", driver,
                       static_cast<long long>(known->second), static_cast<long long>(timestamp));
            return;
        }
        FUZZ_CHECK(timestamp > 0, "%s: timestamp %lld", driver, static_cast<long long>(timestamp));
        auto later = stamps.upper_bound(stamp);
        FUZZ_CHECK(later == stamps.end() || later->second >= timestamp, "%s: timestamp goes back",
                   driver);
        if (later != stamps.begin()) {
            auto earlier = std::prev(later);
            FUZZ_CHECK(earlier->second <= timestamp, "%s: timestamp goes back", driver);
        }
        stamps[stamp] = timestamp;
    }

    std::vector<Owed> owed;
    std::map<int, int64_t> stamps;
    int last_stamp = 0;
};

// A call's error lines against those owed, exactly and in order.
inline void checkErrors(const char* driver, const LogRecorder& log,
                        const std::vector<std::string>& owed) {
    const std::vector<std::string> got = log.errors();
    FUZZ_CHECK(got == owed, "%s: %zu error lines, %zu owed; first \"%s\", owed \"%s\"", driver,
               got.size(), owed.size(), got.empty() ? "" : got[0].c_str(),
               owed.empty() ? "" : owed[0].c_str());
}

// A call's output buffer of exactly count records (at least one, never
// written for a count below 1), so that a write past it is caught.
inline std::vector<sensors_event_t> outputFor(int count) {
    std::vector<sensors_event_t> out(count > 0 ? count : 1);
    memset(out.data(), 0xA5, out.size() * sizeof(sensors_event_t));
    return out;
}

inline bool untouched(const sensors_event_t& event) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&event);
    for (size_t i = 0; i < sizeof(event); ++i)
        if (bytes[i] != 0xA5) return false;
    return true;
}

using test::flushComplete;

// Counts that the service might pass: mostly small, sometimes 0 or less.
inline int count(Input& input) {
    const uint8_t pick = input.byte();
    if (pick < 8) return -static_cast<int>(pick);
    return pick < 248 ? 1 + pick % 9 : 64;
}

}  // namespace fuzz

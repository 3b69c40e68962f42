// The input ring over a pipe, a stream socket and a packet socket: arbitrary
// writes split records anywhere, and fills, takes and consumes come in any
// order. A
// model of the channel and the ring predicts every result of fill, every
// record handed out and every log line.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <vector>

#include "drivers/base/InputEventCircularReader.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr size_t kRecord = sizeof(input_event);
using Record = std::array<uint8_t, kRecord>;

enum class Transport { Pipe, StreamSocket, PacketSocket };

// What the descriptor holds, as the kernel will hand it out: a byte stream,
// or whole messages that a short read truncates.
class Channel {
public:
    explicit Channel(Transport transport) : transport(transport) {
        int fds[2] = {-1, -1};
        int made = -1;
        if (transport == Transport::Pipe)
            made = pipe2(fds, O_NONBLOCK);
        else
            made =
                socketpair(AF_UNIX,
                           (transport == Transport::StreamSocket ? SOCK_STREAM : SOCK_SEQPACKET) |
                               SOCK_NONBLOCK,
                           0, fds);
        FUZZ_CHECK(made == 0, "no channel: %s", strerror(errno));
        read_fd = fds[0];
        write_fd = fds[1];
    }
    ~Channel() {
        close(read_fd);
        if (write_fd >= 0) close(write_fd);
    }

    // The model follows what the kernel took, even when it took less.
    void write(const std::vector<uint8_t>& bytes) {
        if (write_fd < 0) return;
        const ssize_t n = ::write(write_fd, bytes.data(), bytes.size());
        if (n < 0) {
            FUZZ_CHECK(errno == EAGAIN, "write: %s", strerror(errno));
            return;
        }
        if (transport == Transport::PacketSocket) {
            FUZZ_CHECK(static_cast<size_t>(n) == bytes.size(), "packet cut on write");
            messages.emplace_back(bytes);
        } else {
            stream.insert(stream.end(), bytes.begin(), bytes.begin() + n);
        }
    }
    void closeWriter() {
        if (write_fd >= 0) close(write_fd);
        write_fd = -1;
    }

    // What one read of up to want bytes returns: the bytes, or the result.
    ssize_t expectRead(size_t want, std::vector<uint8_t>& out) {
        out.clear();
        if (transport == Transport::PacketSocket) {
            if (messages.empty()) return write_fd < 0 ? 0 : -EAGAIN;
            std::vector<uint8_t> message = std::move(messages.front());
            messages.pop_front();
            const size_t n = message.size() < want ? message.size() : want;
            out.assign(message.begin(), message.begin() + n);
            return static_cast<ssize_t>(n);
        }
        if (stream.empty()) return write_fd < 0 ? 0 : -EAGAIN;
        const size_t n = stream.size() < want ? stream.size() : want;
        out.assign(stream.begin(), stream.begin() + n);
        stream.erase(stream.begin(), stream.begin() + n);
        return static_cast<ssize_t>(n);
    }

    int read_fd = -1;

private:
    Transport transport;
    int write_fd = -1;
    std::deque<uint8_t> stream;
    std::deque<std::vector<uint8_t>> messages;
};

class RingRun {
public:
    RingRun(size_t capacity, Transport transport)
        : capacity(capacity), channel(transport), ring(capacity) {}

    void write(std::vector<uint8_t> bytes) { channel.write(bytes); }
    void closeWriter() { channel.closeWriter(); }

    ssize_t fill() {
        const size_t free_space = capacity - held.size();
        std::vector<uint8_t> bytes;
        ssize_t expected = 0;
        std::string expected_log;
        if (free_space > 0) {
            expected = channel.expectRead(free_space * kRecord, bytes);
            if (expected == -EAGAIN) {
                expected_log = "InputEventCircularReader::fill, failed to read event(-1)";
            } else if (expected % static_cast<ssize_t>(kRecord) != 0) {
                expected_log = fuzz::format(
                    "InputEventCircularReader::fill, received partial events(read : %d, size : %d)",
                    static_cast<int>(expected), static_cast<int>(kRecord));
                expected = -EINVAL;
            } else {
                expected /= static_cast<ssize_t>(kRecord);
                for (size_t at = 0; at < bytes.size(); at += kRecord) {
                    Record record;
                    memcpy(record.data(), &bytes[at], kRecord);
                    held.push_back(record);
                }
            }
        }
        log.clear();
        const ssize_t got = ring.fill(channel.read_fd);
        FUZZ_CHECK(got == expected, "fill returned %zd, expected %zd (capacity %zu, held %zu)", got,
                   expected, capacity, held.size());
        if (expected_log.empty()) {
            FUZZ_CHECK(log.lines.empty(), "fill logged \"%s\"", log.lines[0].message.c_str());
        } else {
            FUZZ_CHECK(log.lines.size() == 1 && log.lines[0].message == expected_log &&
                           log.lines[0].prio == 6 && log.lines[0].tag == "SensorsBio",
                       "fill did not log \"%s\" alone", expected_log.c_str());
        }
        return got;
    }

    // Whether the ring reports a record of type held, as a driver asks it
    // whether an event can be delivered without a read.
    void checkHolds(uint16_t type) {
        static uint16_t wanted;
        wanted = type;
        bool expected = false;
        for (const Record& record : held) {
            input_event event;
            memcpy(&event, record.data(), kRecord);
            expected = expected || event.type == type;
        }
        const bool got = ring.holds([](const input_event& event) { return event.type == wanted; });
        FUZZ_CHECK(got == expected, "holds(type %u) is %d with %zu records held", type, got,
                   held.size());
    }

    // Takes up to n records, each the next one the model holds.
    void take(unsigned n) {
        for (unsigned i = 0; i <= n; ++i) {
            const input_event* event = nullptr;
            const ssize_t more = ring.readEvent(&event);
            FUZZ_CHECK(event != nullptr, "readEvent left its out-parameter unset");
            FUZZ_CHECK(more == (held.empty() ? 0 : 1),
                       "readEvent returned %zd with %zu records held", more, held.size());
            if (more == 0 || i == n) return;
            FUZZ_CHECK(memcmp(event, held.front().data(), kRecord) == 0,
                       "record out of order or changed (value %d)", event->value);
            held.pop_front();
            ring.next();
        }
    }

    // Takes up to n records (at least one) in one consume, as the heart-rate
    // decoder does, each the next one the model holds.
    void consume(unsigned n) {
        const size_t expected = held.size() < n ? held.size() : n;
        size_t taken = 0;
        ring.consume([&](const input_event& event) {
            FUZZ_CHECK(!held.empty(), "consume handed out a record with none held");
            FUZZ_CHECK(memcmp(&event, held.front().data(), kRecord) == 0,
                       "record out of order or changed (value %d)", event.value);
            held.pop_front();
            return ++taken < n;
        });
        FUZZ_CHECK(taken == expected, "consume took %zu records, expected %zu", taken, expected);
    }

    // Everything still in the channel comes out, in order.
    void drain() {
        closeWriter();
        for (;;) {
            take(capacity);
            if (fill() == 0 && held.empty()) return;
        }
    }

private:
    const size_t capacity;
    fuzz::LogRecorder log;
    Channel channel;
    InputEventCircularReader ring;
    std::deque<Record> held;
};

std::vector<uint8_t> chunk(fuzz::Input& input, size_t size) {
    std::vector<uint8_t> bytes(size);
    input.bytes(bytes.data(), size);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    // 0 to 8 records, among them the drivers' 3, 4 and 7.
    const size_t capacity = input.below(9);
    const Transport transport = static_cast<Transport>(input.below(3));
    RingRun run(capacity, transport);
    while (!input.empty()) {
        switch (input.below(7)) {
            case 0:  // any split: a piece of up to ten records and a bit
                run.write(chunk(input, input.byte()));
                break;
            case 1:  // whole records
                run.write(chunk(input, (1 + input.below(8)) * kRecord));
                break;
            case 2:
                run.fill();
                break;
            case 3:
                run.take(input.below(9));
                break;
            case 4:
                run.closeWriter();
                break;
            case 5:
                run.checkHolds(input.byte() % 4);
                break;
            case 6:
                run.consume(1 + input.below(8));
                break;
        }
    }
    run.drain();
    return 0;
}

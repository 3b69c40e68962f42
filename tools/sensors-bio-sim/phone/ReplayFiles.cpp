/*
 * Loads replay input in one of two ways: a file is parsed whole before the call returns, a stream
 * on a thread that hands over its frames as they come. Both take the input's start up to its first
 * non-blank line, choose the getevent or the evemu parser by that line, then give the parser those
 * bytes again, followed by the rest. A stream's header travels through a promise and its frames
 * through one queue per recording. The opener waits for the header, so it returns with the
 * recordings, queues and origin filled in, or with an error.
 */
#include "tools/sensors-bio-sim/phone/ReplayFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <streambuf>

#include "sim/GeteventLog.h"
#include "sim/TextInput.h"
#include "sim/VirtualClock.h"
#include "tools/sensors-bio-sim/cli/ArgumentParser.h"

namespace simulator {

namespace {

// The bytes read to tell the kind of text apart, then the rest of the
// stream: the input is read once, so a pipe or a FIFO works as a file does.
class ReadAgain : public std::streambuf {
public:
    // The read area must point into the member: the parameter of the same name has been moved
    // from. rest is borrowed and must outlive this object.
    ReadAgain(std::string start, std::streambuf* rest) : start(std::move(start)), rest(rest) {
        char* begin = &this->start[0];
        setg(begin, begin, begin + this->start.size());
    }

protected:
    int_type underflow() override {
        // Reached only when the read area is used up, so the first call comes after the start
        // bytes have all been read again.
        const std::streamsize n = rest->sgetn(buffer, sizeof(buffer));
        if (n <= 0) return traits_type::eof();
        setg(buffer, buffer, buffer + n);
        return traits_type::to_int_type(buffer[0]);
    }

private:
    std::string start;
    std::streambuf* rest;
    char buffer[65536];
};

// The bytes up to the end of the first line that is not blank, or of the
// first line too long to be one.
std::string readStart(std::streambuf* in) {
    // With "\n# x\nE:" the result is "\n# x\n": the first line end moves line_begin to 1, '#'
    // clears blank, and the next line end stops the loop.
    std::string start;
    size_t line_begin = 0;
    bool blank = true;
    for (int c; (c = in->sbumpc()) != std::char_traits<char>::eof();) {
        start.push_back(static_cast<char>(c));
        if (c == '\n') {
            if (!blank) break;
            line_begin = start.size();
        } else if (c != ' ' && c != '\t' && c != '\r') {
            blank = false;
        }
        // Counted from line_begin, so earlier blank lines do not use up the limit. Without it an
        // input with no line end, such as /dev/zero, would fill memory.
        if (start.size() - line_begin > sim::kMaxLineBytes) break;
    }
    return start;
}

// The first line that is not blank, or empty; false when it cannot be read.
bool firstLine(const std::string& start, std::string* line, std::string* error) {
    std::istringstream in(start);
    sim::BoundedLines lines(in);
    while (lines.next(line)) {
        if (line->find_first_not_of(" \t") != std::string::npos) return true;
    }
    // The loop also ends when every line was blank. That is no error here: line is empty, the
    // result true, and the parser judges the input.
    line->clear();
    *error = lines.error();
    return error->empty();
}

// The notices of a replay's input, a file's or a stream's.
std::string cutNotice(const std::string& name, int line) {
    return name + ": line " + std::to_string(line) + ": cut short, without its line end; skipped";
}

std::string skippedNotice(const std::string& name, const std::string& device) {
    return name + ": skipped the records of " + device + ", a device the phone does not have";
}

// A descriptor read as it gives bytes, looking at a stop flag every tenth
// of a second while it gives none, so that no one waits on a silent writer.
class PolledInput : public std::streambuf {
public:
    PolledInput(int fd, const std::atomic<bool>& stop) : fd(fd), stop(stop) {}
    // Puts text back before what is still to be read.
    void putBack(const std::string& text) {
        // What is buffered but unread must follow the text: if "abcdef" was read and "abc" taken,
        // pending becomes "abc" + "def". The sum is built before pending changes, as the read area
        // may lie in it.
        pending = text + std::string(gptr(), egptr());
        char* begin = &pending[0];
        setg(begin, begin, begin + pending.size());
    }
    // Empty unless a read failed.
    const std::string& failure() const { return failed; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        while (!stop.load()) {
            pollfd wanted{fd, POLLIN, 0};
            const int ready = sim::realPoll(&wanted, 1, 100);
            // A timeout or an interrupted poll goes back to the loop's test of stop.
            if (ready <= 0) {
                if (ready < 0 && errno != EINTR) break;
                continue;
            }
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            // A descriptor inherited as non-blocking can give EAGAIN even after poll; that is
            // neither an end nor an error.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // The stream interface reports a failed read as a plain end, so the reason is kept for
            // run() to ask for. A real end, n == 0, leaves it empty.
            if (n < 0) failed = strerror(errno);
            if (n <= 0) break;
            setg(buffer, buffer, buffer + n);
            return traits_type::to_int_type(buffer[0]);
        }
        return traits_type::eof();
    }

private:
    const int fd;
    const std::atomic<bool>& stop;
    std::string pending;
    std::string failed;
    char buffer[65536];
};

// What the reader thread tells the opener, once. When error is set, the other fields are not
// filled.
struct StreamHeader {
    std::string error;
    std::vector<sim::InputRecording> recordings;
    double origin = 0.0;
    std::vector<std::string> skipped;
};

// Owns the reader thread and, with own_fd, the descriptor. The thread uses this object throughout,
// so the destructor joins it.
class StreamReader {
public:
    StreamReader(int fd, bool own_fd, std::string name) : fd(fd), own_fd(own_fd), name(name) {}
    ~StreamReader() {
        // The order matters: stop gets the thread out of its poll loop, and the descriptor is
        // closed only after the join, since the thread may still be reading from it.
        stop.store(true);
        for (const auto& queue : queues) queue->close();
        if (thread.joinable()) thread.join();
        if (own_fd) close(fd);
    }

    // To be called once: a promise gives out its future a single time.
    std::future<StreamHeader> start() {
        std::future<StreamHeader> header = promise.get_future();
        thread = std::thread([this] { run(); });
        return header;
    }

    // Filled by the reader thread before it sets the promise and unchanged after that, so whoever
    // has received the header may read it without a lock.
    std::vector<std::shared_ptr<sim::FrameQueue>> queues;

private:
    void run() {
        PolledInput input(fd, stop);
        const std::string start = readStart(&input);
        std::string first;
        std::string error;
        bool begun = false;
        bool parsed = firstLine(start, &first, &error);
        if (parsed) {
            // The parser must see the input from its first byte, including the line that was only
            // read to choose the parser.
            input.putBack(start);
            std::istream in(&input);
            sim::StreamSink sink;
            sink.header = [&](const std::vector<sim::InputRecording*>& recordings, double origin,
                              const std::vector<std::string>& skipped) {
                StreamHeader header;
                header.origin = origin;
                header.skipped = skipped;
                // The recordings are copied, as the parser keeps its own and goes on using them.
                for (const sim::InputRecording* recording : recordings) {
                    header.recordings.push_back(*recording);
                    queues.push_back(std::make_shared<sim::FrameQueue>());
                }
                // Tells the end of run() that the promise is spent, as setting it twice would
                // throw. Errors from here on can no longer reach the opener.
                begun = true;
                promise.set_value(std::move(header));
                return true;
            };
            sink.frame = [this](size_t recording, sim::InputRecording::Frame frame) {
                return queues[recording]->push(std::move(frame));
            };
            int cut_line = 0;
            if (!sim::looksLikeGetevent(first)) {
                sim::InputRecording recording;
                parsed = sim::parseEvemu(in, &recording, &error, &cut_line, &sink);
            } else {
                sim::GeteventDevices devices;
                parsed = sim::parseGetevent(in, isReplayDevice, &devices, &error, &sink);
                cut_line = devices.cut_line;
            }
            // PolledInput shows a failed read as the end of the input, which the parser may
            // accept, so its verdict is overruled here.
            if (!input.failure().empty()) {
                parsed = false;
                error = "read error: " + input.failure();
            }
            if (parsed && cut_line > 0)
                fprintf(stderr, "sensors-bio-sim: %s\n", cutNotice(name, cut_line).c_str());
        }
        for (const auto& queue : queues) queue->close();
        // The promise must be set on this path too, or the opener would wait forever. An input
        // that ended without an error or an event gets "no events".
        if (!begun) {
            StreamHeader header;
            header.error = name + ": " + (error.empty() ? "no events" : error);
            promise.set_value(std::move(header));
        } else if (!parsed && !error.empty() && !stop.load()) {
            fprintf(stderr, "sensors-bio-sim: %s: %s; the replay ends here\n", name.c_str(),
                    error.c_str());
        }
    }

    const int fd;
    const bool own_fd;
    const std::string name;
    std::atomic<bool> stop{false};
    std::promise<StreamHeader> promise;
    std::thread thread;
};

}  // namespace

bool isReplayStream(const std::string& path) {
    // A path that cannot be examined is no stream. stat follows symbolic links, so a link to a
    // FIFO counts as one.
    struct stat st;
    const int status = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
    return status == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool loadReplayFile(const std::string& path, std::vector<sim::InputRecording>* recordings,
                    std::vector<std::string>* notices, std::string* error) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
    struct stat st;
    // Opening a directory for reading can succeed and only the read fail, so it is named here with
    // a clearer message.
    if (!standard_input && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = path + ": is a directory";
        return false;
    }
    std::ifstream file(standard_input ? "/dev/stdin" : path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + name + ": " + strerror(errno);
        return false;
    }
    std::string first;
    std::string start;
    // The file's own buffer throws on a failed read, where a stream on it
    // would have set its badbit.
    try {
        start = readStart(file.rdbuf());
    } catch (const std::ios_base::failure& failure) {
        *error = name + ": read error: " + failure.code().message();
        return false;
    }
    if (!firstLine(start, &first, error)) {
        *error = name + ": " + *error;
        return false;
    }
    // start may be moved from, since firstLine has copied its line out. The file must outlive
    // again, which reads on from its buffer.
    ReadAgain again(std::move(start), file.rdbuf());
    std::istream in(&again);
    const auto noteCut = [&](int line) {
        if (line > 0) notices->push_back(cutNotice(name, line));
    };
    if (!sim::looksLikeGetevent(first)) {
        sim::InputRecording recording;
        int cut_line = 0;
        if (!sim::parseEvemu(in, &recording, error, &cut_line)) {
            *error = name + ": " + *error;
            return false;
        }
        noteCut(cut_line);
        recordings->push_back(std::move(recording));
        return true;
    }
    sim::GeteventDevices devices;
    if (!sim::parseGetevent(in, isReplayDevice, &devices, error)) {
        *error = name + ": " + *error;
        return false;
    }
    for (const std::string& device : devices.skipped)
        notices->push_back(skippedNotice(name, device));
    noteCut(devices.cut_line);
    *recordings = std::move(devices.recordings);
    return true;
}

bool openReplayStream(const std::string& path, std::vector<sim::InputRecording>* recordings,
                      std::vector<std::shared_ptr<sim::FrameQueue>>* queues, double* origin,
                      std::shared_ptr<void>* reader, std::vector<std::string>* notices,
                      std::string* error) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
    // Opening a FIFO for reading waits here until a writer opens it.
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + name + ": " + strerror(errno);
        return false;
    }
    // From here the reader closes the descriptor, except standard input, which stays open. A
    // shared_ptr made from the real type still runs ~StreamReader when held as void in *reader.
    auto stream = std::make_shared<StreamReader>(fd, !standard_input, name);
    // Blocks until the header is parsed or the input ends or fails, however long the writer takes.
    StreamHeader header = stream->start().get();
    if (!header.error.empty()) {
        *error = header.error;
        // Letting go of stream here joins the thread and closes the descriptor.
        return false;
    }
    for (const std::string& device : header.skipped)
        notices->push_back(skippedNotice(name, device));
    *recordings = std::move(header.recordings);
    *queues = stream->queues;
    *origin = header.origin;
    *reader = stream;
    return true;
}

}  // namespace simulator

#include "tools/sensors-bio-sim/phone/ReplayFiles.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <streambuf>

#include "sim/GeteventLog.h"
#include "sim/TextInput.h"
#include "tools/sensors-bio-sim/cli/ArgumentParser.h"

namespace simulator {

namespace {

// The bytes read to tell the kind of text apart, then the rest of the
// stream: the input is read once, so a pipe or a FIFO works as a file does.
class ReadAgain : public std::streambuf {
public:
    ReadAgain(std::string start, std::streambuf* rest) : start(std::move(start)), rest(rest) {
        char* begin = &this->start[0];
        setg(begin, begin, begin + this->start.size());
    }

protected:
    int_type underflow() override {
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
    line->clear();
    *error = lines.error();
    return error->empty();
}

}  // namespace

bool isReplayStream(const std::string& path) {
    struct stat st;
    const int status = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
    return status == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool loadReplayFile(const std::string& path, std::vector<sim::InputRecording>* recordings,
                    std::vector<std::string>* notices, std::string* error) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
    struct stat st;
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
    ReadAgain again(std::move(start), file.rdbuf());
    std::istream in(&again);
    const auto noteCut = [&](int line) {
        if (line > 0)
            notices->push_back(name + ": line " + std::to_string(line) +
                               ": cut short, without its line end; skipped");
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
        notices->push_back(name + ": skipped the records of " + device +
                           ", a device the phone does not have");
    noteCut(devices.cut_line);
    *recordings = std::move(devices.recordings);
    return true;
}

}  // namespace simulator

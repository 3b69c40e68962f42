// Where the module's log lines go during a run: a file (or standard error)
// in logcat's threadtime layout, with a count of lines per priority and tag
// for the summary.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "tools/sensors-bio-sim/outputs/OutputFile.h"

namespace simulator {

// "12-23 11:35:20.123  1234  1240 E Sensors : message\n", local time.
std::string threadtimeLine(int64_t realtime_ns, pid_t pid, pid_t tid, int priority,
                           const std::string& tag, const std::string& message);

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // A file replaced whole at the end, or "-" for standard error. False
    // with the reason in *error.
    bool open(const std::string& path, std::string* error);
    // A regular file, made if missing, that runs share: each line is added
    // at its end under an exclusive lock, so no run cuts another's lines or
    // loses its own. A symbolic link or any other kind of file in its place
    // is refused, not written through. False with the reason.
    bool append(const std::string& path, std::string* error);
    // Puts a file opened whole in its place as it stands now, or closes the
    // shared one; the lines logged after are lost. False with the reason.
    bool finish(std::string* error);
    // Takes every line that passes the log filter from now on, until the
    // object goes away.
    void capture();

    // The file's name, or "standard error".
    std::string name() const;
    // Lines per (priority letter, tag), e.g. {'E', "Sensors"}, without the
    // first reads.
    std::map<std::pair<char, std::string>, long> counts() const;
    // The module's "readEvents nb = 0" lines (isFirstRead), counted apart.
    long firstReads() const;
    long lines() const;
    // Counts the lines of exactly this priority, tag and message from now on.
    void countMessage(char priority, const std::string& tag, const std::string& message);
    long messageCount(char priority, const std::string& tag, const std::string& message) const;
    // The lines the calling thread logged so far and the last of them, so a
    // caller can tell what the module said during one of its calls.
    std::pair<long, std::string> linesOfThisThread() const;
    // Empty while every line was written, else why one was not.
    std::string writeError() const;

private:
    void write(int priority, const std::string& tag, const std::string& message);

    std::string path;
    OutputFile output;
    int fd = -1;
    bool appending = false;
    bool captured = false;
    mutable std::mutex mutex;
    std::map<std::pair<char, std::string>, long> line_counts;
    std::map<std::tuple<char, std::string, std::string>, long> message_counts;
    long first_reads = 0;
    std::map<pid_t, std::pair<long, std::string>> thread_lines;
    int write_errno = 0;  // of the first line that failed
};

// The line the module logs, at error priority by design, each time a read
// of a ready device gives no event yet: the first read of a sample whose
// frame has not ended. Not an error.
bool isFirstRead(int priority, const std::string& tag, const std::string& message);

// Where the log goes without --log, wherever the run starts (never into a
// source checkout): $XDG_STATE_HOME/sensors-bio-sim.log, or
// ~/.local/state/sensors-bio-sim.log without it. Empty when neither is set.
std::string defaultLogPath();

// --log's file, or without one the default place, shared with other runs
// and its directories made if missing. False with the reason.
bool openLog(const std::string& given, LogFile* log, std::string* error);

// Makes the directories above path that are missing. False with the reason.
bool makeParentDirectories(const std::string& path, std::string* error);

// 'V', 'D', 'I', 'W', 'E' or 'F'.
char priorityLetter(int priority);

}  // namespace simulator

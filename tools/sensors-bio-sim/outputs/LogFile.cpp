/*
 * Turns each captured message into one threadtime line, counts it and writes it to a descriptor.
 * openLog picks the target: a given name goes through open, to an OutputFile or standard error,
 * and the default path goes through append, to a file that runs share. After capture, messages
 * arrive in write, until finish gives up the descriptor. One mutex guards the counters, the first
 * write error and the descriptor between write, finish and the getters.
 */
#include "tools/sensors-bio-sim/outputs/LogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <android/log.h>

#include "platform/log_sink.h"

namespace simulator {

namespace {

// Waits through signals for the lock of a file that runs share.
bool lockExclusive(int fd) {
    // A signal makes flock fail with EINTR and the wait starts again; any other error gives false,
    // and write then goes on without the lock.
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

char priorityLetter(int priority) {
    static const char kLetters[] = "VDIWEF";
    // Anything outside the range shows as 'V', so the index stays inside the string:
    // ANDROID_LOG_ERROR is 6 and VERBOSE 2, which gives index 4, 'E'.
    if (priority < ANDROID_LOG_VERBOSE || priority > ANDROID_LOG_FATAL) return 'V';
    return kLetters[priority - ANDROID_LOG_VERBOSE];
}

std::string threadtimeLine(int64_t realtime_ns, pid_t pid, pid_t tid, int priority,
                           const std::string& tag, const std::string& message) {
    const time_t seconds = static_cast<time_t>(realtime_ns / 1000000000);
    struct tm local;
    localtime_r(&seconds, &local);
    char head[96];
    // The milliseconds are what is left of the whole ones: 1500000000123456789 ns is 1500000000123
    // ms, which prints .123. Only the head is bound by the buffer; the message is added outside it
    // and may have any length.
    snprintf(head, sizeof(head),
             "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %-8s: ", local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(realtime_ns / 1000000 % 1000), static_cast<int>(pid),
             static_cast<int>(tid), priorityLetter(priority), tag.c_str());
    return head + message + "\n";
}

LogFile::~LogFile() {
    // The sink's lambda holds this object, so it is taken out before anything is closed. The
    // reason for a failed finish is dropped here; a caller who needs it calls finish first.
    if (captured) platform::setLogSink({});
    std::string error;
    finish(&error);
}

bool LogFile::open(const std::string& file, std::string* error) {
    path = file;
    if (file == "-") {
        fd = STDERR_FILENO;
        return true;
    }
    if (!output.open(file, error)) {
        *error = "cannot write the log " + file + ": " + strerror(errno);
        return false;
    }
    // The descriptor still belongs to output, which closes it in finish; only append's descriptor
    // is closed by this class.
    fd = output.fd();
    return true;
}

bool LogFile::append(const std::string& file, std::string* error) {
    path = file;
    const auto refuse = [&](const char* what) {
        *error = "the log " + file + " is " + what + "; remove it or give --log FILE";
        return false;
    };
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file");
    // For what may take its place meanwhile: a link is not followed, and a
    // FIFO does not hold the open (O_NONBLOCK does nothing to a file).
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666);
    if (fd < 0) {
        *error = "cannot write the log " + file + ": " + strerror(errno);
        return false;
    }
    // Checks what was really opened, since the file may have changed after lstat looked at the
    // name.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        return refuse("not a regular file");
    }
    // Set only on success: it makes write take the file lock and finish close the descriptor
    // itself.
    appending = true;
    return true;
}

bool LogFile::finish(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex);
    // Covers -1, for a log never opened or already finished, and standard error, which stays open.
    // A second call, such as the destructor's, therefore does nothing.
    if (fd <= STDERR_FILENO) return true;
    // Lines that come later find no descriptor and are lost.
    const int shared = appending ? fd : -1;
    // Cleared under the mutex before the close, so write cannot use a number that may already
    // belong to another file.
    fd = -1;
    if (shared >= 0 ? close(shared) == 0 : output.finish(error)) return true;
    *error = "cannot write the log " + path + ": " + strerror(errno);
    return false;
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
    // Only line feeds at the end are cut: "ab\n\n" has its last other character at 1, so two
    // characters stay. A message of nothing but line feeds becomes an empty one.
    const std::string line =
        threadtimeLine(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec, getpid(),
                       static_cast<pid_t>(syscall(SYS_gettid)), priority, tag,
                       end == std::string::npos ? "" : message.substr(0, end + 1));
    std::lock_guard<std::mutex> lock(mutex);
    if (isFirstRead(priority, tag, message))
        ++first_reads;
    else
        ++line_counts[{priorityLetter(priority), tag}];
    // The counts are kept before the descriptor is looked at, so they include lines that are not
    // written.
    std::pair<long, std::string>& said = thread_lines[static_cast<pid_t>(syscall(SYS_gettid))];
    ++said.first;
    said.second = end == std::string::npos ? "" : message.substr(0, end + 1);
    // Compares the message as it was logged, final line feeds included. Only messages registered
    // by countMessage have an entry, so the map does not grow with the log.
    const auto counted = message_counts.find({priorityLetter(priority), tag, message});
    if (counted != message_counts.end()) ++counted->second;
    // A line that cannot be written fails the run at its end; the run goes
    // on meanwhile.
    if (fd < 0 || write_errno != 0) return;
    // The mutex orders the threads of this run; the file lock keeps other runs out.
    const bool locked = appending && lockExclusive(fd);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is chosen. Later lines return early on it,
            // which keeps the first reason for writeError.
            write_errno = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Under the lock the part written is the file's end: cut off, so the
    // next run's line does not carry it (a full disk lets a run write half).
    struct stat st;
    // With 1000 bytes in the file and 30 of an 80-byte line written, the size is 1030 and is cut
    // back to 1000. Without the lock the end could be another run's line, so nothing is cut then.
    if (locked && write_errno != 0 && done > 0 && fstat(fd, &st) == 0 &&
        st.st_size >= static_cast<off_t>(done))
        (void)ftruncate(fd, st.st_size - static_cast<off_t>(done));
    if (locked) flock(fd, LOCK_UN);
}

std::pair<long, std::string> LogFile::linesOfThisThread() const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = thread_lines.find(static_cast<pid_t>(syscall(SYS_gettid)));
    return found != thread_lines.end() ? found->second : std::pair<long, std::string>{0, ""};
}

std::string LogFile::writeError() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (write_errno == 0) return "";
    // name() takes no lock, so it may be called with the mutex held.
    return "cannot write the log " + name() + ": " + strerror(write_errno);
}

std::string defaultLogPath() {
    const char* state = getenv("XDG_STATE_HOME");
    // XDG ignores a relative one.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/sensors-bio-sim.log";
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') return "";
    return std::string(home) + "/.local/state/sensors-bio-sim.log";
}

bool makeParentDirectories(const std::string& path, std::string* error) {
    // Starts at 1 to pass over the root's slash and stops at the last one: "/a/b/x.log" makes "/a"
    // and "/a/b", never the file's own name.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make " + dir + " for the log: " + strerror(errno);
            return false;
        }
    }
    return true;
}

std::string LogFile::name() const {
    return path == "-" ? "standard error" : path;
}

std::map<std::pair<char, std::string>, long> LogFile::counts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return line_counts;
}

void LogFile::countMessage(char priority, const std::string& tag, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    // insert leaves an existing entry alone, so registering a message twice does not reset its
    // count.
    message_counts.insert({{priority, tag, message}, 0});
}

long LogFile::messageCount(char priority, const std::string& tag,
                           const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto counted = message_counts.find({priority, tag, message});
    return counted != message_counts.end() ? counted->second : 0;
}

long LogFile::firstReads() const {
    std::lock_guard<std::mutex> lock(mutex);
    return first_reads;
}

bool isFirstRead(int priority, const std::string& tag, const std::string& message) {
    // rfind from position 0 can match only at the start, so this is a prefix test; what follows
    // the comma may vary.
    return priority == ANDROID_LOG_ERROR && tag == "Sensors" &&
           message.rfind("pollEvents, readEvents nb = 0,", 0) == 0;
}

long LogFile::lines() const {
    long total = 0;
    // counts() and firstReads() each take the mutex, which is not recursive, so it must not be
    // held here.
    for (const auto& entry : counts()) total += entry.second;
    return total + firstReads();
}

bool openLog(const std::string& given, LogFile* log, std::string* error) {
    if (!given.empty()) return log->open(given, error);
    const std::string path = defaultLogPath();
    if (path.empty()) {
        *error = "no place for the log: neither XDG_STATE_HOME nor HOME is set; give --log FILE";
        return false;
    }
    // The directories come first, because append makes only the file. A name given by the user
    // gets no directories made.
    return makeParentDirectories(path, error) && log->append(path, error);
}

}  // namespace simulator

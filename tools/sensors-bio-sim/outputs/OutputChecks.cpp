#include "tools/sensors-bio-sim/outputs/OutputChecks.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "drivers/base/kernel_paths.h"
#include "tools/sensors-bio-sim/outputs/LogFile.h"
#include "tools/sensors-bio-sim/outputs/RecordingFiles.h"

namespace simulator {

namespace {

// Whether path could be written: an existing file (not a directory) that
// may be written, or a new one in a directory that takes it.
bool writable(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return access(path.c_str(), W_OK) == 0;
        errno = EISDIR;
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

// A file by device and inode, so that two names of one file are one; a file
// not made yet by its directory's and its own name.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const FileKey& other) const {
        return device == other.device && inode == other.inode && name == other.name;
    }
};

// False for a character device (/dev/null, a terminal): no file to lose,
// however many outputs it takes.
bool fileKey(const std::string& path, FileKey* key) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        *key = {st.st_dev, st.st_ino, ""};
        return !S_ISCHR(st.st_mode);
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (stat(dir.c_str(), &st) != 0) return false;
    *key = {st.st_dev, st.st_ino, path.substr(slash + 1)};
    return true;
}

struct NamedFile {
    std::string option;
    // As given.
    std::string given;
    // The file itself: a recording's name is the base of one per device.
    std::string file;
};

// Standard output is an output too when it is a file or a pipe that another
// name can reach (/dev/stdout, the file the shell opened); a terminal or
// /dev/null is no file to lose.
bool standardOutputKey(FileKey* key) {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    *key = {st.st_dev, st.st_ino, ""};
    return true;
}

// "--record BASE (FILE)", or "the default log (FILE)", which has no name given.
std::string describe(const NamedFile& named) {
    const std::string text = named.given.empty() ? named.option : named.option + " " + named.given;
    return named.file == named.given ? text : text + " (" + named.file + ")";
}

}  // namespace

bool outputsClash(const Options& options, std::string* error) {
    std::vector<NamedFile> outputs = {
        {"--summary-json", options.summary_json_path, options.summary_json_path},
        {"--plot", options.plot_path, options.plot_path},
    };
    const std::string& record = options.record_path;
    if (options.record_format == RecordFormat::kGetevent) {
        outputs.push_back({"--record", record, record});
    } else if (!record.empty()) {
        for (const char* device : {kernel::input::kHrm, kernel::input::kGrip, kernel::input::kMeta})
            outputs.push_back({"--record", record, recordingPath(record, device)});
    }
    if (options.log_path != "-") {
        const std::string log = options.log_path.empty() ? defaultLogPath() : options.log_path;
        outputs.push_back(
            {options.log_path.empty() ? "the default log" : "--log", options.log_path, log});
    }
    std::vector<NamedFile> inputs = {
        {"--expect", options.expect_path, options.expect_path},
        {"--scenario", options.scenario_path, options.scenario_path},
    };
    for (const ReplaySource& replay : options.replays)
        inputs.push_back({"--replay", replay.file, replay.file});
    // Two inputs may well be one file; an output may be none of the others.
    std::vector<std::pair<NamedFile, FileKey>> seen;
    const auto clashes = [&](const NamedFile& named, const FileKey& key, bool output) {
        for (const auto& earlier : seen) {
            if (!output || !(earlier.second == key)) continue;
            *error = describe(earlier.first) + " and " + describe(named) +
                     " name one file; give the output another name";
            return true;
        }
        seen.push_back({named, key});
        return false;
    };
    for (const auto* files : {&inputs, &outputs}) {
        if (files == &outputs) {
            FileKey key;
            if (standardOutputKey(&key) && clashes({"standard output", "", ""}, key, true))
                return true;
        }
        for (const NamedFile& named : *files) {
            FileKey key;
            if (named.file.empty() || named.file == "-" || !fileKey(named.file, &key)) continue;
            if (clashes(named, key, files == &outputs)) return true;
        }
    }
    return false;
}

bool outputsWritable(const Options& options, std::string* error) {
    const std::string& record = options.record_path;
    const struct {
        const char* option;
        std::string given;
        // The file tried: a recording's name is the base of one per device.
        std::string file;
    } outputs[] = {
        {"--summary-json", options.summary_json_path, options.summary_json_path},
        {"--plot", options.plot_path, options.plot_path},
        {"--record", record, record.empty() ? "" : recordingPath(record, kernel::input::kHrm)},
        {"--log", options.log_path, options.log_path == "-" ? "" : options.log_path},
    };
    for (const auto& output : outputs) {
        if (output.file.empty() || writable(output.file)) continue;
        *error = std::string(output.option) + " " + output.given + ": cannot write " + output.file +
                 ": " + strerror(errno);
        return false;
    }
    return true;
}

void keepStandardOutputNumber() {
    if (fcntl(STDOUT_FILENO, F_GETFD) >= 0) return;
    // Kept over the restart.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != STDOUT_FILENO) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

}  // namespace simulator

#include "tools/sensors-bio-sim/outputs/OutputChecks.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivers/base/kernel_paths.h"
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

}  // namespace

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

bool keepStandardOutputNumber() {
    if (fcntl(STDOUT_FILENO, F_GETFD) >= 0) return true;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0 && null_fd != STDOUT_FILENO) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    return false;
}

}  // namespace simulator

/*
 * Writes a file under a temporary name in the target's own directory and renames it into place on
 * finish. open decides between that and writing in place, and an empty beside marks the second
 * way. Until the rename succeeds, the destructor removes the temporary file, so callers may simply
 * return on an error. finish is called once, after an open that succeeded.
 */
#include "tools/sensors-bio-sim/outputs/OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simulator {

namespace {

// Reads errno, so it must come right after the call that failed.
std::string failure(const std::string& path) {
    return "cannot write " + path + ": " + strerror(errno);
}

}  // namespace

OutputFile::~OutputFile() {
    if (descriptor >= 0) close(descriptor);
    if (!beside.empty()) unlink(beside.c_str());
}

bool OutputFile::open(const std::string& file, std::string* error) {
    path = file;
    struct stat st;
    const bool exists = stat(file.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // beside stays empty here, so finish only closes and the destructor removes nothing.
        descriptor = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (descriptor < 0) *error = failure(file);
        return descriptor >= 0;
    }
    place = file;
    struct stat link;
    if (exists && lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* target = realpath(file.c_str(), nullptr);
        if (target == nullptr) {
            *error = failure(file);
            return false;
        }
        place = target;
        free(target);
    }
    const size_t slash = place.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : place.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? place : place.substr(slash + 1);
    // The kernel applies the umask to a new file's mode; a file replaced
    // keeps the mode it had.
    for (int attempt = 0; descriptor < 0; ++attempt) {
        // For "out/run.json" and process 1234 the first try is "out/.run.json.1234-0". The same
        // directory keeps the rename within one file system.
        beside = dir + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt);
        descriptor = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL refuses a name already taken and the next number is tried, up to 100; any other
        // error ends the search at once.
        if (descriptor < 0 && (errno != EEXIST || attempt == 100)) {
            // The file of that name, if there is one, is not ours, so the destructor must not
            // unlink it.
            beside.clear();
            *error = failure(file);
            return false;
        }
    }
    if (exists) fchmod(descriptor, st.st_mode & 07777);
    return true;
}

bool OutputFile::finish(std::string* error) {
    const int closed = close(descriptor);
    // Forgotten even when close failed, so the destructor does not close the number again.
    descriptor = -1;
    if (closed != 0) {
        *error = failure(path);
        return false;
    }
    if (beside.empty()) return true;
    if (rename(beside.c_str(), place.c_str()) != 0) {
        *error = failure(path);
        return false;
    }
    // The name no longer exists after the rename; clearing it keeps the destructor from unlinking
    // it.
    beside.clear();
    return true;
}

bool writeWholeFile(const std::string& path, const std::string& text, std::string* error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(file.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, and failure needs one to report.
            if (n == 0) errno = ENOSPC;
            *error = failure(path);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return file.finish(error);
}

}  // namespace simulator

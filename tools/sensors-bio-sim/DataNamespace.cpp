/*
 * Gives the process its own view of the mounts in which another directory lies over /data. The
 * directory and /data are checked before any namespace is entered, so a wrong path fails while the
 * process is still where it was. A caller without root goes through a user namespace first.
 * Nothing is rolled back on failure: a directory made here stays, and so does a namespace already
 * entered.
 */
#include "DataNamespace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simulator {

namespace {

constexpr char kData[] = "/data";

bool writeFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A short write counts as failure, since the kernel takes an id map in a single write.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

std::string reason(const std::string& what) {
    return what + ": " + strerror(errno);
}

// Maps the caller to root inside a new user namespace, which brings the
// right to make mount namespaces there.
bool enterUserNamespace(std::string* error) {
    // Read before unshare: inside the new namespace the ids show as unmapped until the maps are
    // written. For uid 1000 the map line becomes "0 1000 1", one id long.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) {
        *error = reason(
            "--capture needs root or an unprivileged user namespace, and this "
            "machine allows none (unshare)");
        return false;
    }
    // Without root, the kernel refuses gid_map until setgroups is denied, so this order matters.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        *error = reason("--capture: cannot map the user into its namespace");
        return false;
    }
    return true;
}

}  // namespace

bool enterDataNamespace(const std::string& dir, std::string* error) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = reason("--capture: cannot make " + dir);
        return false;
    }
    char real[PATH_MAX];
    struct stat st;
    if (realpath(dir.c_str(), real) == nullptr || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "--capture: " + dir + " is not a directory";
        return false;
    }
    if (stat(kData, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Making /data on the machine would outlast the run.
        *error =
            "--capture: there is no /data directory to stand in for; create one "
            "(mkdir /data) or run under scripts/in-data-namespace";
        return false;
    }
    if (geteuid() != 0 && !enterUserNamespace(error)) return false;
    if (unshare(CLONE_NEWNS) != 0) {
        *error = reason("--capture: cannot make a private mount namespace");
        return false;
    }
    // Nothing mounted from now on reaches the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(real, kData, nullptr, MS_BIND, nullptr) != 0) {
        *error = reason(std::string("--capture: cannot put ") + real + " on /data");
        return false;
    }
    return true;
}

}  // namespace simulator

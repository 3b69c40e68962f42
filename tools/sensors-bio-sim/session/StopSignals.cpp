#include "tools/sensors-bio-sim/session/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace simulator {

StopSignals::StopSignals() {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // A closed pipe shows as a failed write, which ends the run.
    signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals() {
    if (fd >= 0) close(fd);
}

bool StopSignals::wait(int timeout_ms) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    signalfd_siginfo info;
    return read(fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info));
}

}  // namespace simulator

#include "tools/sensors-bio-sim/session/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <initializer_list>

namespace simulator {

StopSignals::StopSignals() {
    sigemptyset(&set);
    // One the run was started with ignored stays so, as nohup and a
    // script's background job expect.
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited;
        if (sigaction(stop, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaddset(&set, stop);
    }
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
    if (read(fd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) return false;
    signal_number = static_cast<int>(info.ssi_signo);
    return true;
}

void endProcess(int status, int stop_signal) {
    if (stop_signal != 0) {
        signal(stop_signal, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, stop_signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(stop_signal);
    }
    _exit(status);
}

}  // namespace simulator

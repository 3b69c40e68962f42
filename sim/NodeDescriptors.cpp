// open and open64 are defined here under their own names, which a 64-bit
// file offset on 32-bit platforms would map onto one.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include "NodeDescriptors.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "InputDevice.h"
#include "Testbed.h"
#include "VirtualClock.h"

namespace sim {

namespace {

using Open = int (*)(const char*, int, ...);
using Read = ssize_t (*)(int, void*, size_t);
using Write = ssize_t (*)(int, const void*, size_t);
using Close = int (*)(int);
using Ioctl = int (*)(int, unsigned long, ...);

// The definitions that come after the program's: umockdev's, then the C
// library's.
struct NextCalls {
    Open open;
    Open open64;
    Read read;
    Write write;
    Close close;
    Ioctl ioctl;
};

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

const NextCalls& nextCalls() {
    static const NextCalls calls{next<Open>("open"),   next<Open>("open64"), next<Read>("read"),
                                 next<Write>("write"), next<Close>("close"), next<Ioctl>("ioctl")};
    return calls;
}

mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

void resolveNextCalls() {
    nextCalls();
}

int openNode(const char* name, const char* path, int flags, mode_t mode) {
    const Open real = strcmp(name, "open64") == 0 ? nextCalls().open64 : nextCalls().open;
    const int fd = real(path, flags, mode);
    if (fd < 0) return fd;
    if (!InputDevice::isNode(fd)) {
        const int saved = errno;
        Testbed::controlFileOpened(fd);
        errno = saved;
        return fd;
    }
    // Answered once umockdev has connected this open and the node has made
    // its buffer; the next ioctl is umockdev's, which no module hook sees.
    const int saved = errno;
    nextCalls().ioctl(fd, kOpenedRequest, static_cast<uintptr_t>(fd));
    errno = saved;
    return fd;
}

ssize_t readNode(int fd, void* buffer, size_t count) {
    const Read real = nextCalls().read;
    // At speed, the socket round trip of umockdev's emulation would set the
    // pace; the node serves the same bytes itself.
    const bool at_once = VirtualClock::on();
    for (;;) {
        ssize_t got = at_once ? InputDevice::readAtOnce(fd, buffer, count) : InputDevice::kNotNode;
        if (got == InputDevice::kNotNode) got = real(fd, buffer, count);
        if (got >= 0 || errno != EAGAIN) return got;
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_NONBLOCK) != 0) {
            errno = EAGAIN;
            return -1;
        }
        switch (InputDevice::awaitFrame(fd)) {
            case InputDevice::Wait::kFrame:
                continue;
            case InputDevice::Wait::kHungUp:
                errno = ENODEV;
                return -1;
            case InputDevice::Wait::kInterrupted:
                errno = EINTR;
                return -1;
            case InputDevice::Wait::kNotOpen:
                errno = EAGAIN;
                return -1;
        }
    }
}

ssize_t writeNode(int fd, const void* buffer, size_t count) {
    const ssize_t written = nextCalls().write(fd, buffer, count);
    if (written > 0) {
        const int saved = errno;
        Testbed::controlFileWritten(fd);
        errno = saved;
    }
    return written;
}

void closingNode(int fd) {
    InputDevice::closing(fd);
    Testbed::controlFileClosing(fd);
}

}  // namespace sim

extern "C" {

int interposedOpen(const char* path, int flags, ...) __asm__("open");
int interposedOpen64(const char* path, int flags, ...) __asm__("open64");

__attribute__((weak)) int interposedOpen(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = sim::modeOf(flags, args);
    va_end(args);
    return sim::openNode("open", path, flags, mode);
}

__attribute__((weak)) int interposedOpen64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = sim::modeOf(flags, args);
    va_end(args);
    return sim::openNode("open64", path, flags, mode);
}

__attribute__((weak)) ssize_t read(int fd, void* buffer, size_t count) {
    return sim::readNode(fd, buffer, count);
}

__attribute__((weak)) ssize_t write(int fd, const void* buffer, size_t count) {
    return sim::writeNode(fd, buffer, count);
}

__attribute__((weak)) int close(int fd) {
    sim::closingNode(fd);
    return sim::nextCalls().close(fd);
}

}  // extern "C"

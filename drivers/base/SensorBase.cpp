#define LOG_TAG "SensorsBio"

#include "SensorBase.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "drivers/base/kernel_files.h"
#include "log_macros.h"

uint32_t SensorBase::flush_state = 0;

namespace {

// flush_state has one bit per handle; a handle outside the word is not kept
// in the mask (shifting by it would be undefined).
bool fitsFlushMask(int handle) {
    return handle >= 0 && handle < 32;
}

// A flush write's result: its own when it failed; -EIO when it got no byte
// out, as the kernel then got no request and no answer will come; 0 when
// any byte went, a short write counting as sent.
int flushWriteResult(ssize_t written) {
    if (written < 0) return static_cast<int>(written);
    return written == 0 ? -EIO : 0;
}

}  // namespace

void SensorBase::setFlushBit(int handle) {
    if (fitsFlushMask(handle)) __atomic_fetch_or(&flush_state, 1u << handle, __ATOMIC_ACQ_REL);
}

void SensorBase::clearFlushBit(int handle) {
    if (fitsFlushMask(handle)) __atomic_fetch_and(&flush_state, ~(1u << handle), __ATOMIC_ACQ_REL);
}

SensorBase::SensorBase(const char* device_path, const char* input_name)
    : SensorBase(device_path, input_name, nullptr) {}

SensorBase::SensorBase(const char* device_path, const char* input_name,
                       const InputDescriptor* adopted)
    : device_path(device_path),
      input_name(input_name),
      device_fd(-1),
      input_fd(adopted != nullptr ? adopted->fd : -1),
      allocation_failed(false),
      input_gone(false),
      input_readable(true) {
    event_node[0] = '\0';
    if (adopted == nullptr && input_name != nullptr) input_fd = openLink(input_name);
}

SensorBase::~SensorBase() {
    if (input_fd >= 0) close(input_fd);
    if (device_fd >= 0) close(device_fd);
}

bool SensorBase::hasPendingEvents() const {
    return false;
}

int SensorBase::getFd() const {
    return input_name != nullptr ? input_fd : device_fd;
}

int SensorBase::setDelay(int /*handle*/, int64_t /*ns*/) {
    return 0;
}

bool SensorBase::hasEvdevName(int fd, const char* wanted) {
    // Zeroed: a device may answer without a terminator in the bytes it
    // returns, and the comparison must not run into uninitialised bytes.
    char name[80] = {};
    if (ioctl(fd, EVIOCGNAME(sizeof(name) - 1), name) < 1) name[0] = '\0';
    name[sizeof(name) - 1] = '\0';
    return strcmp(name, wanted) == 0;
}

int SensorBase::openLink(const char* name) {
    char path[kernel::kPathSize];
    snprintf(path, sizeof(path), "%s%s", kernel::path::kLinkDir, name);
    DIR* dir = opendir(path);
    if (dir == nullptr) return -1;

    int fd = -1;
    const struct dirent* entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (strncmp(entry->d_name, "event", 5) == 0) break;
    }
    // Only the first candidate is tried: the link directory holds one node.
    if (entry != nullptr) {
        char node[kernel::kPathSize];
        snprintf(node, sizeof(node), "%s%s", kernel::path::kInputNodes, entry->d_name);
        fd = open(node, O_RDONLY);
        if (fd >= 0 && !hasEvdevName(fd, name)) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) snprintf(event_node, sizeof(event_node), "%s", entry->d_name);
    }
    closedir(dir);
    if (fd < 0) LOGE("couldn't find '%s' input device", name);
    return fd;
}

int SensorBase::batch(int handle, int flags, int64_t period_ns, int64_t timeout) {
    if (timeout != 0) {
        LOGE("SensorBase::batch return -EINVAL");
        return -EINVAL;
    }
    if (period_ns == 0) return 0;
    if (flags & SENSORS_BATCH_DRY_RUN) return 0;
    setDelay(handle, period_ns);
    return 0;
}

int SensorBase::flush(int handle) {
    LOGI("SensorBase::flush handle(%d)", handle);
    const kernel::File file(kernel::path::kSensorDevFlush, O_WRONLY);
    if (!file.isOpen()) return -1;
    // Before the write: the kernel may answer at once.
    setFlushBit(handle);
    const int ret = flushWriteResult(file.writeDecimal(handle));
    if (ret != 0) {
        clearFlushBit(handle);
        LOGE("SensorBase::failed flush write. handle(%d), ret(%d)", handle, ret);
        return ret;
    }
    return 0;
}

int SensorBase::writeFlushRequest(const char* driver, const char* path, int handle) {
    const kernel::File file(path, O_WRONLY);
    if (!file.isOpen()) {
        LOGE("%s::flush OUT, return -1, fd error", driver);
        return -1;
    }
    const int result = flushWriteResult(file.writeDecimal(handle));
    if (result != 0) {
        LOGE("%s::flush OUT, return %d", driver, result);
        return result;
    }
    return 0;
}

// SensorBase's other ways of finding a kernel device (every evdev node, the
// IIO bus) and its small sysfs readers and writers.
#define LOG_TAG "SensorsBio"

#include "SensorBase.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/iio/events.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "drivers/base/kernel_files.h"
#include "log_macros.h"

const char* iio_dir = kernel::path::kIioDevices;

namespace {

// Sensor and IIO device names are short; a word read from a kernel file is
// cut at 63 characters and always terminated, so getName and getVendor need
// an output buffer of at least 64 bytes.
constexpr size_t kWordSize = 64;

bool isDotEntry(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Whether the first word of the file at path equals name.
bool fileWordEquals(const char* path, const char* name) {
    char word[kWordSize];
    return kernel::readWord(path, word, sizeof(word)) == kernel::WordRead::kRead &&
           strcmp(word, name) == 0;
}

// getName and getVendor: the first word of /sys/class/sensors/<sensor>/<attribute>.
int readSensorAttribute(const char* operation, const char* sensor, const char* attribute,
                        char* out) {
    char path[kernel::kPathSize];
    snprintf(path, sizeof(path), "%s%s/%s", kernel::path::kSensorClass, sensor, attribute);
    int result = 0;
    switch (kernel::readWord(path, out, kWordSize)) {
        case kernel::WordRead::kRead:
            break;
        case kernel::WordRead::kNoFile:
            LOGE("%s %s %s file open error.\n", operation, sensor, attribute);
            result = -1;
            break;
        case kernel::WordRead::kNoWord:
            LOGE("%s, %s %s File read error.\n", operation, sensor, attribute);
            result = -1;
            break;
    }
    LOGI("%s:%s %s = %s.\n", operation, sensor, attribute, out);
    return result;
}

// errno of a failed stdio call; stdio does not promise to set it.
int stdioError() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

int SensorBase::openInput(const char* name) {
    DIR* dir = opendir(kernel::path::kInputNodes);
    if (dir == nullptr) return -1;

    int fd = -1;
    const struct dirent* entry;
    while (fd < 0 && (entry = readdir(dir)) != nullptr) {
        if (isDotEntry(entry->d_name)) continue;
        char node[kernel::kPathSize];
        snprintf(node, sizeof(node), "%s%s", kernel::path::kInputNodes, entry->d_name);
        fd = open(node, O_RDONLY);
        if (fd < 0) continue;
        if (hasEvdevName(fd, name)) {
            snprintf(event_node, sizeof(event_node), "%s", entry->d_name);
        } else {
            close(fd);
            fd = -1;
        }
    }
    closedir(dir);
    if (fd < 0) LOGE("couldn't find '%s' input device", name);
    return fd;
}

int SensorBase::open_device(const char* path, const char* name) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        LOGE("Couldn't open_device %s (%s)", path, strerror(errno));
        return -1;
    }
    if (!hasEvdevName(fd, name)) {
        close(fd);
        return -1;
    }
    return fd;
}

int SensorBase::close_device() {
    if (device_fd >= 0) close(device_fd);
    device_fd = -1;
    return 0;
}

int SensorBase::findTypeByName(const char* name, const char* type) {
    DIR* dir = opendir(iio_dir);
    if (dir == nullptr) {
        LOGE("No industrialio devices available");
        return -ENODEV;
    }

    // The first match ends the search, whatever the sign of its number.
    int found = -ENODEV;
    bool matched = false;
    const struct dirent* entry;
    while (!matched && (entry = readdir(dir)) != nullptr) {
        if (isDotEntry(entry->d_name)) continue;
        int number;
        if (!kernel::parseIioNumber(entry->d_name, type, &number)) continue;
        // Located by the number parsed, not by the entry's own spelling.
        char path[kernel::kPathSize];
        snprintf(path, sizeof(path), "%s%s%d/name", iio_dir, type, number);
        if (fileWordEquals(path, name)) {
            found = number;
            matched = true;
        }
    }
    closedir(dir);
    return found;
}

int SensorBase::openIio(const char* name) {
    int number = findTypeByName(name, "iio:device");
    if (number < 0) {
        LOGE("couldn't find the device %s", name);
        return -1;
    }
    char path[kernel::kPathSize];
    snprintf(path, sizeof(path), "%siio:device%d", kernel::path::kIioNodes, number);
    int dev_fd = open(path, O_RDONLY);
    if (dev_fd < 0) {
        LOGE("couldn't open %s (%s)", path, strerror(errno));
        return -1;
    }

    int event_fd = -1;
    // A request that claims success without handing out a descriptor failed
    // all the same.
    if (ioctl(dev_fd, IIO_GET_EVENT_FD_IOCTL, &event_fd) < 0 || event_fd < 0) {
        LOGE("couldn't get a event fd from %s", path);
        event_fd = -1;
    } else {
        snprintf(event_node, sizeof(event_node), "%s", path + strlen(kernel::path::kIioNodes));
    }
    close(dev_fd);
    return event_fd;
}

int SensorBase::getName(const char* sensor, char* out) {
    return readSensorAttribute("getName", sensor, "name", out);
}

int SensorBase::getVendor(const char* sensor, char* out) {
    return readSensorAttribute("getVendor", sensor, "vendor", out);
}

int SensorBase::write_sysfs_int(char* path, int value) {
    FILE* file = fopen(path, "w");
    // A file that cannot be opened is a failed write, not a success.
    if (file == nullptr) return -errno;
    int error = 0;
    errno = 0;
    if (fprintf(file, "%d\n", value) < 0) error = stdioError();
    errno = 0;
    // Closed also after a failed write; buffered text fails only here.
    if (fclose(file) != 0 && error == 0) error = stdioError();
    if (error != 0) {
        LOGE("%s, ERROR open file %s to write with error %d", "write_sysfs_int", path, error);
        return -error;
    }
    return 0;
}

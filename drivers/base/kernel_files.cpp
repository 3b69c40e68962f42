#include "drivers/base/kernel_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace kernel {

ssize_t writeWithNul(int fd, const char* text) {
    return write(fd, text, strlen(text) + 1);
}

File::File(const char* path, int flags) : fd(::open(path, flags)) {}

File::File(File&& other) noexcept : fd(other.fd) {
    other.fd = -1;
}

File::~File() {
    if (fd >= 0) close(fd);
}

ssize_t File::writeDecimal(long long value) const {
    char text[24];  // "-9223372036854775808" and its NUL
    int len = snprintf(text, sizeof(text), "%lld", value);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(text)) {
        errno = EOVERFLOW;
        return -1;
    }
    return writeWithNul(fd, text);
}

int File::storeDecimal(long long value) const {
    const ssize_t expected = snprintf(nullptr, 0, "%lld", value) + 1;
    const ssize_t written = writeDecimal(value);
    if (written < 0) return -errno;
    return written == expected ? 0 : -EIO;
}

ControlDir::ControlDir(const char* event_node) : dir{}, dir_len(0) {
    if (event_node == nullptr || event_node[0] == '\0') return;
    int len = snprintf(dir, sizeof(dir), "%s%s%s", path::kInputClass, event_node,
                       path::kControlDir);
    if (len > 0 && static_cast<size_t>(len) < sizeof(dir))
        dir_len = static_cast<size_t>(len);
    else
        dir[0] = '\0';
}

File ControlDir::open(const char* attribute, int flags) const {
    if (empty()) return File(-1);
    char path[4096];
    int len = snprintf(path, sizeof(path), "%s%s", dir, attribute);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(path)) return File(-1);
    return File(path, flags);
}

int ControlDir::storeDecimal(const char* attribute, long long value) const {
    const File file = open(attribute, O_RDWR);
    return file.isOpen() ? file.storeDecimal(value) : -1;
}

WordRead readWord(const char* path, char* out, size_t size) {
    if (size < 2) return WordRead::kNoWord;
    FILE* file = fopen(path, "r");
    if (file == nullptr) return WordRead::kNoFile;
    char format[24];
    snprintf(format, sizeof(format), "%%%zus", size - 1);
    const bool read = fscanf(file, format, out) == 1;
    fclose(file);
    return read ? WordRead::kRead : WordRead::kNoWord;
}

}  // namespace kernel

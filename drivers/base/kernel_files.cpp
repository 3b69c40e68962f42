/*
 * Path building, single-operation file access and text parsing are separate steps here, joined by
 * thin callers. ControlDir composes a path and returns a File, whose destructor closes the
 * descriptor when the caller's scope ends; readWord hands the bytes of readAttribute to parseWord.
 * Failures travel in two ways: writeDecimal leaves its cause in errno, while File::storeDecimal
 * turns it into a negative result.
 */
#include "drivers/base/kernel_files.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>

namespace kernel {

ssize_t writeWithNul(int fd, const char* text) {
    return write(fd, text, strlen(text) + 1);
}

File::File(const char* path, int flags) : fd(::open(path, flags)) {}

// The source gives up its descriptor, so only one of the two destructors closes it.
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
    // Counted without a buffer, plus one for the NUL: 250 gives 3 + 1 = 4, so a write that returns
    // 3 ends as -EIO.
    const ssize_t expected = snprintf(nullptr, 0, "%lld", value) + 1;
    const ssize_t written = writeDecimal(value);
    if (written < 0) return -errno;
    return written == expected ? 0 : -EIO;
}

ControlDir::ControlDir(const char* event_node) : dir{}, dir_len(0) {
    if (event_node == nullptr || event_node[0] == '\0') return;
    int len =
        snprintf(dir, sizeof(dir), "%s%s%s", path::kInputClass, event_node, path::kControlDir);
    // len leaves out the NUL, so a length equal to the buffer size already means a cut path.
    if (len > 0 && static_cast<size_t>(len) < sizeof(dir))
        dir_len = static_cast<size_t>(len);
    else
        dir[0] = '\0';
}

File ControlDir::open(const char* attribute, int flags) const {
    if (empty()) return File(-1);
    char path[kPathSize];
    int len = snprintf(path, sizeof(path), "%s%s", dir, attribute);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(path)) return File(-1);
    return File(path, flags);
}

int ControlDir::storeDecimal(const char* attribute, long long value) const {
    const File file = open(attribute, O_RDWR);
    return file.isOpen() ? file.storeDecimal(value) : -1;
}

ssize_t readAttribute(const char* path, char* buffer, size_t size) {
    const File file(path, O_RDONLY | O_CLOEXEC);
    if (!file.isOpen()) return -1;
    // The buffer gets no terminator: callers must go by the returned length.
    const ssize_t len = read(file.descriptor(), buffer, size);
    return len > 0 ? len : 0;
}

bool parseWord(const char* text, size_t len, char* out, size_t size) {
    // One byte and the NUL must fit; a size of 0 would also wrap size - 1 below.
    if (size < 2) return false;
    size_t at = 0;
    while (at < len && isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t word = 0;
    while (at + word < len && word < size - 1 &&
           !isspace(static_cast<unsigned char>(text[at + word])))
        ++word;
    if (word == 0) return false;
    memcpy(out, text + at, word);
    out[word] = '\0';
    return true;
}

bool parseIioNumber(const char* entry, const char* type, int* number) {
    const size_t type_len = strlen(type);
    if (strlen(entry) <= type_len || strncmp(entry, type, type_len) != 0) return false;
    const char* digits = entry + type_len;
    char* end;
    // strtoll leaves errno alone on success, so an old ERANGE would reject a valid number.
    errno = 0;
    const long long value = strtoll(digits, &end, 10);
    if (end == digits || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    *number = static_cast<int>(value);
    return true;
}

WordRead readWord(const char* path, char* out, size_t size) {
    char text[kAttributeMax];
    const ssize_t len = readAttribute(path, text, sizeof(text));
    if (len < 0) return WordRead::kNoFile;
    // A failed or empty read arrives as length 0 and becomes kNoWord.
    return parseWord(text, static_cast<size_t>(len), out, size) ? WordRead::kRead
                                                                : WordRead::kNoWord;
}

}  // namespace kernel

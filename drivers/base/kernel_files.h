// The module's access to kernel files: each is opened for one operation and
// closed with it, values are written as decimal text followed by the NUL in a
// single write, and words are read with a bound.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "drivers/base/kernel_paths.h"

namespace kernel {

// Writes text and its terminating NUL in one write; the write's result.
ssize_t writeWithNul(int fd, const char* text);

// A kernel file opened for one operation, closed when the object goes.
class File {
public:
    File(const char* path, int flags);
    File(File&& other) noexcept;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File& operator=(File&&) = delete;

    bool isOpen() const { return fd >= 0; }
    // -1 when the file could not be opened.
    int descriptor() const { return fd; }
    // The decimal text of value and its NUL in one write: the write's result,
    // or -1 with errno EOVERFLOW should the text not fit its buffer.
    ssize_t writeDecimal(long long value) const;
    // The same write as a result: 0 when the text and its NUL went whole,
    // minus errno when the write failed, -EIO when it was short.
    int storeDecimal(long long value) const;

private:
    explicit File(int fd) : fd(fd) {}
    friend class ControlDir;

    int fd;
};

// An input device's sysfs control directory, "/sys/class/input/<eventN>/device/".
class ControlDir {
public:
    // Empty for an empty node name or a directory that does not fit.
    explicit ControlDir(const char* event_node);

    bool empty() const { return dir_len == 0; }
    // Without a directory the file is not opened: a bare attribute name would
    // be opened relative to the working directory. The path is composed per
    // call: two control threads may open attributes at once.
    File open(const char* attribute, int flags) const;
    // value stored in the attribute (opened read-write) as File::storeDecimal
    // does; -1 when the attribute cannot be opened.
    int storeDecimal(const char* attribute, long long value) const;

private:
    char dir[kPathSize];
    size_t dir_len;
};

// Sysfs shows an attribute in at most a page: that much of a kernel text
// file is read, in one read.
constexpr size_t kAttributeMax = 4096;

// Reads up to size bytes of the file at path in one read: the byte count (0
// when the read fails), or -1 when the file cannot be opened.
ssize_t readAttribute(const char* path, char* buffer, size_t size);

// Parsers of kernel texts over a buffer; the reading code hands them what it
// read.

// The first word of text[0, len) as "%<size - 1>s" takes it: blanks
// (isspace) skipped, then at most size - 1 bytes up to the next blank,
// terminated. False, and out left as it was, when there is no word.
bool parseWord(const char* text, size_t len, char* out, size_t size);

// The device number of an IIO directory entry: the entry is strictly longer
// than type and starts with it, and the rest reads as "%d" reads it (leading
// blanks and a sign accepted, trailing characters ignored). False when it
// does not qualify or the number does not fit an int, where "%d" itself would
// be undefined.
bool parseIioNumber(const char* entry, const char* type, int* number);

enum class WordRead {
    kRead,
    kNoFile,
    kNoWord,
};

// The first blank-delimited word of the file at path (of its first
// kAttributeMax bytes), as parseWord takes it; out is left as it was unless
// a word was read.
WordRead readWord(const char* path, char* out, size_t size);

}  // namespace kernel

#define LOG_TAG "SensorsBio"

#include "InputEventCircularReader.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "log_macros.h"

InputEventCircularReader::InputEventCircularReader(size_t capacity) {
    size_t bytes;
    if (__builtin_mul_overflow(capacity, 2 * sizeof(input_event), &bytes)) bytes = SIZE_MAX;
    buffer = static_cast<input_event*>(malloc(bytes));
    // Without its array the ring has capacity 0: always full, so fill never
    // reads into a null buffer and readEvent never reports a record.
    if (buffer == nullptr) capacity = 0;
    buffer_end = buffer + capacity;
    head = buffer;
    current = buffer;
    free_space = capacity;
}

InputEventCircularReader::~InputEventCircularReader() {
    free(buffer);
}

ssize_t InputEventCircularReader::fill(int fd) {
    if (free_space == 0) return 0;
    ssize_t nread = read(fd, head, free_space * sizeof(input_event));
    if (nread < 0) {
        int error = errno;
        LOGE("InputEventCircularReader::fill, failed to read event(%d)", static_cast<int>(nread));
        return -error;
    }
    if (nread % sizeof(input_event) != 0) {
        LOGE(
            "InputEventCircularReader::fill, received partial events(read : "
            "%d, size : %d)",
            static_cast<int>(nread), static_cast<int>(sizeof(input_event)));
        return -EINVAL;
    }
    size_t count = static_cast<size_t>(nread) / sizeof(input_event);
    if (count == 0) return 0;
    head += count;
    free_space -= count;
    if (head > buffer_end) {
        size_t spill = static_cast<size_t>(head - buffer_end);
        memcpy(buffer, buffer_end, spill * sizeof(input_event));
        head = buffer + spill;
    }
    return static_cast<ssize_t>(count);
}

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
    // One division for both the count and the test for a partial record.
    size_t count = static_cast<size_t>(nread) / sizeof(input_event);
    if (count * sizeof(input_event) != static_cast<size_t>(nread)) {
        LOGE(
            "InputEventCircularReader::fill, received partial events(read : "
            "%d, size : %d)",
            static_cast<int>(nread), static_cast<int>(sizeof(input_event)));
        return -EINVAL;
    }
    if (count == 0) return 0;
    head += count;
    free_space -= count;
    // A read that ends on buffer_end wraps without a copy: otherwise every
    // later read of a whole ring would land in the second half.
    if (head >= buffer_end) {
        size_t spill = static_cast<size_t>(head - buffer_end);
        if (spill != 0) memcpy(buffer, buffer_end, spill * sizeof(input_event));
        head = buffer + spill;
    }
    return static_cast<ssize_t>(count);
}

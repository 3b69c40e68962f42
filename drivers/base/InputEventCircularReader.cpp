#define LOG_TAG "SensorsBio"

#include "InputEventCircularReader.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "log_macros.h"

InputEventCircularReader::InputEventCircularReader(size_t records) {
    size_t bytes;
    if (__builtin_mul_overflow(records, 2 * sizeof(input_event), &bytes)) bytes = SIZE_MAX;
    buffer = static_cast<input_event*>(malloc(bytes));
    // Without its array the ring has capacity 0: always full, so fill never
    // reads into a null buffer and readEvent never reports a record.
    capacity = buffer != nullptr ? records : 0;
    buffer_end = buffer + capacity;
    head = buffer;
    current = buffer;
    free_space = capacity;
}

InputEventCircularReader::~InputEventCircularReader() {
    free(buffer);
}

// 0 for a read that gave nothing, else the failure, logged.
ssize_t InputEventCircularReader::failedFill(ssize_t nread) {
    if (nread == 0) return 0;
    if (nread < 0) {
        int error = errno;
        LOGE("InputEventCircularReader::fill, failed to read event(%d)", static_cast<int>(nread));
        return -error;
    }
    LOGE(
        "InputEventCircularReader::fill, received partial events(read : "
        "%d, size : %d)",
        static_cast<int>(nread), static_cast<int>(sizeof(input_event)));
    return -EINVAL;
}

// The records of a read that ran past buffer_end.
void InputEventCircularReader::copySpillToFront() {
    const size_t spill = static_cast<size_t>(head - buffer_end);
    memcpy(buffer, buffer_end, spill * sizeof(input_event));
    head = buffer + spill;
}

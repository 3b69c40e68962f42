// Fixed-capacity ring of evdev records that a driver reads its device through.
#pragma once

#include <linux/input.h>
#include <stddef.h>
#include <sys/types.h>
#include <unistd.h>

class InputEventCircularReader {
public:
    explicit InputEventCircularReader(size_t capacity);
    ~InputEventCircularReader();
    InputEventCircularReader(const InputEventCircularReader&) = delete;
    InputEventCircularReader& operator=(const InputEventCircularReader&) = delete;

    // False when the array could not be allocated: the ring then stays
    // empty and full at once.
    bool allocated() const { return buffer != nullptr; }
    // One read of fd into the free space. Returns the number of records it
    // added; 0 when the ring is full or the read gave nothing; minus errno
    // when the read failed (-EAGAIN from an empty non-blocking device), and
    // -EINVAL when it ended inside a record; both failures are logged and
    // add nothing.
    ssize_t fill(int fd) {
        if (free_space == 0) return 0;
        const ssize_t nread = read(fd, head, free_space * sizeof(input_event));
        // One division for both the count and the test for a partial record.
        const size_t count = static_cast<size_t>(nread) / sizeof(input_event);
        if (nread <= 0 || count * sizeof(input_event) != static_cast<size_t>(nread))
            return failedFill(nread);
        head += count;
        free_space -= count;
        // A read that ends on buffer_end wraps without a copy: otherwise
        // every later read of a whole ring would land in the second half.
        if (head == buffer_end)
            head = buffer;
        else if (head > buffer_end)
            copySpillToFront();
        return static_cast<ssize_t>(count);
    }
    // 1 with the oldest unread record in *event, 0 when there is none; next()
    // consumes it.
    ssize_t readEvent(input_event const** event) {
        *event = current;
        return isEmpty() ? 0 : 1;
    }
    void next() {
        ++current;
        ++free_space;
        if (current >= buffer_end) current = buffer;
    }
    // Hands the unread records in order to take(record), consuming each, and
    // stops after one for which take returns false. take must not use the
    // ring itself: the ring's cursor is updated only when consume returns.
    template <typename Take>
    void consume(Take take) {
        input_event* const begin = buffer;
        input_event* const end = buffer_end;
        input_event* at = current;
        // Past end when the unread records wrap; still inside the array,
        // which is twice the capacity.
        input_event* const last = at + (capacity - free_space);
        input_event* const run_end = last < end ? last : end;
        bool taking = true;
        while (at != run_end) {
            if (!take(*at++)) {
                taking = false;
                break;
            }
        }
        size_t unread = static_cast<size_t>(last - at);
        if (at == end) at = begin;
        if (taking && unread != 0) {
            input_event* const wrapped_end = at + unread;
            while (at != wrapped_end)
                if (!take(*at++)) break;
            unread = static_cast<size_t>(wrapped_end - at);
        }
        current = at;
        free_space = capacity - unread;
    }
    // Whether an unread record satisfies ends_event: a driver holding one
    // has an event to deliver without reading its descriptor.
    template <typename EndsEvent>
    bool holds(EndsEvent ends_event) const {
        if (isEmpty()) return false;
        const input_event* record = current;
        for (size_t unread = capacity - free_space; unread > 0; --unread) {
            if (ends_event(*record)) return true;
            if (++record >= buffer_end) record = buffer;
        }
        return false;
    }

private:
    ssize_t failedFill(ssize_t nread);
    void copySpillToFront();

    bool isEmpty() const { return free_space == capacity; }

    // Twice the capacity: a read that runs past buffer_end lands in the second
    // half and is copied to the front, so every fill is one read.
    input_event* buffer;
    input_event* buffer_end;
    input_event* head;
    input_event* current;
    // Kept, so that no pointer difference is divided by the record size.
    size_t capacity;
    size_t free_space;
};

/*
 * Matches flush answers to the requests waiting for them, per handle, oldest first. begin() queues
 * a request under a new ticket, cancel() takes it back, and answer() retires the oldest. dropped()
 * retires a whole run of them at once and books them as surplus, so that answers still arriving
 * for them are not counted again. One mutex guards it all.
 */
#include "drivers/base/FlushLedger.h"

#include <string.h>

#include "drivers/base/ScopedLock.h"
#include "drivers/base/input_clock.h"

FlushLedger::FlushLedger(int first_handle, int handles)
    : first_handle(first_handle),
      handles(handles < kMaxHandles ? handles : kMaxHandles),
      last_ticket(0),
      kept{} {
    pthread_mutex_init(&mutex, nullptr);
}

FlushLedger::~FlushLedger() {
    pthread_mutex_destroy(&mutex);
}

FlushLedger::Handle* FlushLedger::find(int handle) {
    const int index = handle - first_handle;
    return index >= 0 && index < handles ? &kept[index] : nullptr;
}

void FlushLedger::removeFirst(Handle& entry, int n) {
    // The ranges may overlap, hence memmove; n must not exceed count.
    memmove(entry.waiting, entry.waiting + n,
            sizeof(Request) * static_cast<size_t>(entry.count - n));
    entry.count -= n;
}

uint64_t FlushLedger::begin(int handle) {
    ScopedLock guard(mutex);
    Handle* entry = find(handle);
    // Ticket 0 means nothing was queued; real tickets start at 1, and cancel() ignores 0.
    if (entry == nullptr || entry->count == kMaxWaiting) return 0;
    entry->waiting[entry->count++] = Request{kernel::inputClockNowUs(), ++last_ticket};
    return last_ticket;
}

void FlushLedger::cancel(int handle, uint64_t ticket) {
    if (ticket == 0) return;
    ScopedLock guard(mutex);
    Handle* entry = find(handle);
    if (entry == nullptr) return;
    for (int i = 0; i < entry->count; ++i) {
        // No match is normal: the request may already have been answered or dropped.
        if (entry->waiting[i].ticket != ticket) continue;
        memmove(entry->waiting + i, entry->waiting + i + 1,
                sizeof(Request) * static_cast<size_t>(entry->count - i - 1));
        --entry->count;
        return;
    }
}

bool FlushLedger::answer(int handle, int64_t record_us) {
    ScopedLock guard(mutex);
    Handle* entry = find(handle);
    if (entry == nullptr) return true;
    // Only a surplus can come before the oldest waiting request was written.
    const bool surplus_first =
        entry->surplus > 0 &&
        (entry->count == 0 || kernel::stampedBefore(record_us, entry->waiting[0].written_us));
    if (surplus_first) {
        --entry->surplus;
        return false;
    }
    // A record with neither surplus nor request behind it still returns true.
    if (entry->count > 0) removeFirst(*entry, 1);
    return true;
}

int FlushLedger::dropped(int handle, int64_t marker_us) {
    ScopedLock guard(mutex);
    Handle* entry = find(handle);
    if (entry == nullptr) return 0;
    int owed = 0;
    while (owed < entry->count && entry->waiting[owed].written_us <= marker_us) ++owed;
    removeFirst(*entry, owed);
    // With requests at 100 and 200, marker 150 returns 1 and leaves surplus 1; answer() then
    // returns false for one record stamped before 200.
    entry->surplus += owed;
    return owed;
}

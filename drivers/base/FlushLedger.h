// The flush requests a driver wrote that the kernel has not answered yet, so
// that each accepted request gets exactly one completion, also when an
// overflow of the input node threw its answer away.
//
// The kernel answers a handle's requests in order, each after its write
// began. The overflow marker carries the time of the record that overflowed:
// a request written before that moment may have lost its answer, or may
// still be answered after the marker. Each such request is completed at the
// marker and owes the ledger one surplus answer: a later answer for its
// handle that no request written since can claim (none waits, or the answer
// was stamped before the oldest waiting one was written) is that surplus and
// makes no completion. A surplus that never comes is never missed; an answer
// the driver's requests do not account for (another opener's) passes as
// before. Completions of one handle are alike, so only their number and
// their order against the requests matter.
//
// Both sides are rare (flush requests and their answers), so one lock
// guards the ledger; the sample path never takes it.
#pragma once

#include <pthread.h>
#include <stdint.h>

class FlushLedger {
public:
    // Keeps the handles first_handle to first_handle + handles - 1, at most
    // kMaxHandles of them; any other handle is not kept.
    FlushLedger(int first_handle, int handles);
    ~FlushLedger();
    FlushLedger(const FlushLedger&) = delete;
    FlushLedger& operator=(const FlushLedger&) = delete;

    // Control side, before the request's write, as the kernel may answer at
    // once. Returns the request's ticket: 0 when it is not kept (a handle
    // not kept, or kMaxWaiting requests already waiting), and its answer
    // then passes unexamined.
    uint64_t begin(int handle);
    // The write failed: no answer will come.
    void cancel(int handle, uint64_t ticket);

    // Poll side: whether an answer for handle, stamped record_us in the input
    // clock, makes a completion.
    bool answer(int handle, int64_t record_us);
    // Poll side, at an overflow marker stamped marker_us: the number of
    // completions now owed for handle's requests written before it.
    int dropped(int handle, int64_t marker_us);

    static constexpr int kMaxHandles = 8;
    static constexpr int kMaxWaiting = 16;

private:
    struct Request {
        int64_t written_us;
        uint64_t ticket;
    };
    struct Handle {
        Request waiting[kMaxWaiting];  // oldest first
        int count;
        int surplus;
    };

    Handle* find(int handle);
    static void removeFirst(Handle& kept, int n);

    pthread_mutex_t mutex;
    const int first_handle;
    const int handles;
    uint64_t last_ticket;
    Handle kept[kMaxHandles];
};

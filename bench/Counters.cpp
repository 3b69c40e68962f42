/*
 * Stands in for the C library's poll, read, write and allocation functions: a counted call adds to
 * a thread-local Counts and is passed on. Allocations go on through glibc's __libc_ names, the
 * three system calls through addresses that dlsym finds at first use. A caller takes threadCounts
 * before and after a piece of work and subtracts, so the calls of other threads don't mix in.
 * checkInterposers tests the arrangement with a known set of calls.
 */
#include "bench/Counters.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

extern "C" {
// These reach the allocator without dlsym, which may itself allocate and would then re-enter
// malloc while malloc was still looking for its target.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Initial-exec TLS of the executable: touching it never allocates, so the
// allocators below may use it.
thread_local bench::Counts counts;

using PollFn = int (*)(pollfd*, nfds_t, int);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);

template <typename Fn>
Fn next(const char* name) {
    // RTLD_NEXT starts the search after the object that holds this code. A default lookup could
    // find the poll defined below, which would then call itself.
    void* address = dlsym(RTLD_NEXT, name);
    if (address == nullptr) {
        fprintf(stderr, "poll_bench: no %s after the interposer\n", name);
        abort();
    }
    return reinterpret_cast<Fn>(address);
}

// Resolved at first use: a constructor of another file may call them first.
template <typename Fn>
Fn resolved(Fn& cache, const char* name) {
    if (cache == nullptr) cache = next<Fn>(name);
    return cache;
}
// Static storage makes these null before any constructor runs, and null is what resolved takes as
// not looked up yet.
PollFn real_poll;
ReadFn real_read;
WriteFn real_write;

void* counted(void* block) {
    // Counts the request, not its success: a null block counts as well.
    ++counts.allocations;
    return block;
}

void* alignedBlock(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}

void* newBlock(size_t size) {
    // operator new has to give a non-null pointer even for zero bytes, so one byte is asked for;
    // null then means that the allocation failed.
    if (void* block = counted(__libc_malloc(size == 0 ? 1 : size))) return block;
    throw std::bad_alloc();
}

void* newAlignedBlock(size_t size, std::align_val_t alignment) {
    if (void* block = alignedBlock(static_cast<size_t>(alignment), size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

}  // namespace

extern "C" {

int poll(pollfd* fds, nfds_t n, int timeout) {
    // Counted before the call, so a poll that fails or times out is in the total too.
    ++counts.polls;
    return resolved(real_poll, "poll")(fds, n, timeout);
}

ssize_t read(int fd, void* buffer, size_t size) {
    ++counts.reads;
    return resolved(real_read, "read")(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    ++counts.writes;
    return resolved(real_write, "write")(fd, buffer, size);
}

void* malloc(size_t size) {
    return counted(__libc_malloc(size));
}

void* calloc(size_t n, size_t size) {
    return counted(__libc_calloc(n, size));
}

void* realloc(void* block, size_t size) {
    // One count per call, whether the block grows in place or moves.
    return counted(__libc_realloc(block, size));
}

void free(void* block) {
    // Frees aren't counted. The allocators here all draw on the __libc_ family, so __libc_free
    // takes their blocks, and the deletes below can ignore size and alignment.
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    return alignedBlock(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return alignedBlock(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    // With 8-byte pointers, 4 fails the first test (4 % 8 is 4) and 24 the second (24 & 23 is 16).
    // A refusal counts no allocation and leaves *out alone.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = alignedBlock(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"

void* operator new(size_t size) {
    return newBlock(size);
}
void* operator new[](size_t size) {
    return newBlock(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return counted(__libc_malloc(size == 0 ? 1 : size));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return counted(__libc_malloc(size == 0 ? 1 : size));
}
void* operator new(size_t size, std::align_val_t alignment) {
    return newAlignedBlock(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return newAlignedBlock(size, alignment);
}
void operator delete(void* block) noexcept {
    __libc_free(block);
}
void operator delete[](void* block) noexcept {
    __libc_free(block);
}
void operator delete(void* block, size_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, size_t) noexcept {
    __libc_free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    __libc_free(block);
}

namespace bench {

Counts threadCounts() {
    return counts;
}

// A field added to Counts has to be added here and in operator+=, or it stays zero in the
// differences.
Counts operator-(const Counts& after, const Counts& before) {
    Counts d;
    d.polls = after.polls - before.polls;
    d.reads = after.reads - before.reads;
    d.writes = after.writes - before.writes;
    d.allocations = after.allocations - before.allocations;
    return d;
}

Counts& operator+=(Counts& sum, const Counts& more) {
    sum.polls += more.polls;
    sum.reads += more.reads;
    sum.writes += more.writes;
    sum.allocations += more.allocations;
    return sum;
}

void checkInterposers() {
    const Counts before = threadCounts();
    // strdup allocates inside the C library, not through this file's callers.
    free(strdup("x"));
    delete new int(0);
    // poll ignores a negative descriptor, and the zero timeout makes it return at once.
    pollfd none{-1, 0, 0};
    poll(&none, 1, 0);
    char byte = 0;
    int fds[2];
    if (pipe(fds) != 0) abort();
    // Written first, so that the read finds its byte and doesn't block.
    write(fds[1], &byte, 1);
    read(fds[0], &byte, 1);
    close(fds[0]);
    close(fds[1]);
    // Taken before the fprintf below, which may allocate.
    const Counts seen = threadCounts() - before;
    // The two allocations are strdup's and the new int. If the C library's internal malloc calls
    // went elsewhere, the sum would be 1.
    if (seen.allocations != 2 || seen.polls != 1 || seen.reads != 1 || seen.writes != 1) {
        fprintf(stderr,
                "poll_bench: the counters miss calls (%ld allocations, %ld polls, %ld reads, %ld "
                "writes)\n",
                seen.allocations, seen.polls, seen.reads, seen.writes);
        abort();
    }
}

}  // namespace bench

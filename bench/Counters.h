// What the calling thread has asked of the system and of the allocators.
// The benchmark program defines poll, read, write and every allocation entry
// point (malloc, calloc, realloc, free, the aligned forms and operator new),
// so the counts take in every library of the process, the C library's own
// allocations included.
#pragma once

namespace bench {

struct Counts {
    long polls = 0;
    long reads = 0;
    long writes = 0;
    long allocations = 0;
};

// The calling thread's counts since it started.
Counts threadCounts();

Counts operator-(const Counts& after, const Counts& before);
Counts& operator+=(Counts& sum, const Counts& more);

// Aborts unless an allocation made inside the C library, one through
// operator new and the calls of this thread are seen: zero counts mean
// something only if the interposers are the ones called.
void checkInterposers();

}  // namespace bench

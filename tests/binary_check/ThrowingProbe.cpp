// A library that makes one call the module may not make, chosen by the
// PROBE_* macro it is built with: each can throw or terminate, however the
// objects are compiled.
#include <exception>
#include <mutex>
#include <vector>

extern "C" __attribute__((visibility("default"))) int probe(int index) {
#if defined(PROBE_VECTOR_AT)
    std::vector<int> values(1);
    return values.at(index);
#elif defined(PROBE_MUTEX_LOCK)
    std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    return index;
#elif defined(PROBE_TERMINATE)
    if (index < 0) std::terminate();
    return index;
#endif
}

// A pthread mutex held for a scope. Neither step can throw, where
// std::mutex::lock throws on failure (and libstdc++'s imports the throw);
// a mutex made with PTHREAD_MUTEX_INITIALIZER is constant-initialised on
// every C library, where a std::mutex is a static constructor under libc++
// off glibc.
#pragma once

#include <pthread.h>

class ScopedLock {
public:
    explicit ScopedLock(pthread_mutex_t& mutex) : mutex(mutex) { pthread_mutex_lock(&mutex); }
    ~ScopedLock() { pthread_mutex_unlock(&mutex); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    pthread_mutex_t& mutex;
};

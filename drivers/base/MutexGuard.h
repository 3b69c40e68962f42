// Holds a pthread mutex for a scope. The module takes no std::mutex: its
// lock() may throw, and a throw in the sensor service ends system_server.
#pragma once

#include <pthread.h>

class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t& mutex) : mutex(mutex) { pthread_mutex_lock(&mutex); }
    ~MutexGuard() { pthread_mutex_unlock(&mutex); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    pthread_mutex_t& mutex;
};

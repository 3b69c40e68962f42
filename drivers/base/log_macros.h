// Log helpers; the including file defines LOG_TAG first.
#pragma once

#include <android/log.h>

#ifndef LOG_TAG
#error "define LOG_TAG before including log_macros.h"
#endif

// LOG_TAG expands where a macro is used, so each source file logs under its own tag; the first
// argument is a printf format.
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__)
#define LOGW(...) __android_log_print(ANDROID_LOG_WARN, LOG_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)

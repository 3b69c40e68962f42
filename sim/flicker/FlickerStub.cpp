// A stand-in for the closed flicker-detection libraries. Built once per
// variant: FLICKER_VARIANT names it and FLICKER_HAS_<symbol> chooses the entry
// points it exports. Every call is logged under the tag "FlickerLib" as
// "<variant> <call>", so tests see what the driver called and with what.
#include <stdio.h>

#include <android/log.h>

#include "sim/flicker/FlickerSamples.h"

#ifndef FLICKER_VERSION_RESULT
#define FLICKER_VERSION_RESULT 0
#endif

#define FLICKER_EXPORT extern "C" __attribute__((visibility("default")))

// An entry point without arguments that only records its call.
#define FLICKER_NOTE(name)      \
    FLICKER_EXPORT int name() { \
        logCall(#name);         \
        return 0;               \
    }

// Each variant uses only some of these.
namespace {

[[maybe_unused]] void logCall(const char* call) {
    __android_log_print(ANDROID_LOG_DEBUG, "FlickerLib", "%s %s", FLICKER_VARIANT, call);
}

[[maybe_unused]] int measure(const char* function, const void* buffer) {
    const int hz = sim::flicker::countFlicker(static_cast<const unsigned char*>(buffer));
    __android_log_print(ANDROID_LOG_DEBUG, "FlickerLib", "%s %s = %d", FLICKER_VARIANT, function,
                        hz);
    return hz;
}

}  // namespace

#ifdef FLICKER_HAS_init_flicker_qor
FLICKER_EXPORT int init_flicker_qor(int debug_level, const char* chip_name) {
    __android_log_print(ANDROID_LOG_DEBUG, "FlickerLib", "%s init_flicker_qor(%d, %s)",
                        FLICKER_VARIANT, debug_level, chip_name);
    return 0;
}
#endif

#ifdef FLICKER_HAS_detect_flicker_qor
FLICKER_NOTE(detect_flicker_qor)
#endif

#ifdef FLICKER_HAS_deinit_flicker_qor
FLICKER_NOTE(deinit_flicker_qor)
#endif

#ifdef FLICKER_HAS_flickerInit
FLICKER_NOTE(flickerInit)
#endif

#ifdef FLICKER_HAS_flickerDetectArray
FLICKER_EXPORT int flickerDetectArray(void* buffer) {
    return measure("flickerDetectArray", buffer);
}
#endif

#ifdef FLICKER_HAS_flickerExit
FLICKER_NOTE(flickerExit)
#endif

#ifdef FLICKER_HAS_flickerVersion
FLICKER_EXPORT int flickerVersion(char* buffer) {
    logCall("flickerVersion");
    snprintf(buffer, 64, "%s 1.0", FLICKER_VARIANT);
    return FLICKER_VERSION_RESULT;
}
#endif

#ifdef FLICKER_HAS_flickerLogFileInit
FLICKER_NOTE(flickerLogFileInit)
#endif

#ifdef FLICKER_HAS_flickerLogFileExit
FLICKER_NOTE(flickerLogFileExit)
#endif

#ifdef FLICKER_HAS_getCurFlickeringFreq
FLICKER_EXPORT int getCurFlickeringFreq(void* buffer) {
    return measure("getCurFlickeringFreq", buffer);
}
#endif

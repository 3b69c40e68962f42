#include "tools/sensors-bio-sim/service/Preload.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace simulator {

namespace {

constexpr char kPreload[] = "libumockdev-preload.so.0";
constexpr char kFlickerPath[] = FLICKER_LIBRARY_PATH;
// Set for the second start, so a preload that does not take is reported
// instead of restarting for ever.
constexpr char kRestartedVariable[] = "SENSORS_BIO_SIM_RESTARTED";

std::string variable(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

bool listHolds(const std::string& list, const std::string& item) {
    return (":" + list + ":").find(":" + item + ":") != std::string::npos;
}

void prepend(const char* name, const std::string& item) {
    const std::string old = variable(name);
    const std::string value = old.empty() ? item : item + ":" + old;
    setenv(name, value.c_str(), 1);
}

}  // namespace

bool ensurePreloaded(char** argv) {
    // umockdev_in_mock_environment() would answer no before the testbed
    // exists and keep that answer, so the variable is looked at instead.
    const bool preloaded = variable("LD_PRELOAD").find("libumockdev-preload") != std::string::npos;
    // Already preloaded, the program runs as it is: it may have been started
    // where it cannot restart (a cross build under qemu-user).
    if (preloaded) return true;
    if (!variable(kRestartedVariable).empty()) {
        fprintf(stderr, "sensors-bio-sim: %s did not load; is the umockdev package installed?\n",
                kPreload);
        return false;
    }
    setenv(kRestartedVariable, "1", 1);
    prepend("LD_PRELOAD", kPreload);
    const bool flicker_found =
        kFlickerPath[0] == '\0' || listHolds(variable("LD_LIBRARY_PATH"), kFlickerPath);
    if (!flicker_found) prepend("LD_LIBRARY_PATH", kFlickerPath);
    // AddressSanitizer insists on coming first in the library list, which
    // the preload breaks; other builds ignore the variable.
    const std::string asan = variable("ASAN_OPTIONS");
    if (asan.find("verify_asan_link_order") == std::string::npos) {
        setenv("ASAN_OPTIONS",
               (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    }
    execv("/proc/self/exe", argv);
    fprintf(stderr, "sensors-bio-sim: cannot restart under %s: %s\n", kPreload, strerror(errno));
    return false;
}

}  // namespace simulator

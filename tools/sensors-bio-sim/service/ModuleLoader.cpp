/*
 * Opens a sensors HAL library and checks its descriptor before giving it out. The handle is kept
 * even when a check fails, and the destructor closes it; the descriptor is set only after the last
 * check, so module() is null until load succeeds. The object must outlive all use of the module,
 * whose code may be unmapped on closing.
 */
#include "tools/sensors-bio-sim/service/ModuleLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <hardware/hardware.h>

namespace simulator {

LoadedModule::~LoadedModule() {
    if (handle != nullptr) dlclose(handle);
}

bool LoadedModule::load(const std::string& path, std::string* error) {
    // RTLD_NOW makes a missing function fail here and not at its first call.
    handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load " + path + ": " + (reason ? reason : "unknown error");
        return false;
    }
    dlerror();
    void* symbol = dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR);
    if (symbol == nullptr) {
        *error = path + " has no " HAL_MODULE_INFO_SYM_AS_STR " module descriptor";
        return false;
    }
    auto* candidate = static_cast<sensors_module_t*>(symbol);
    if (candidate->common.tag != HARDWARE_MODULE_TAG) {
        *error = path + ": " HAL_MODULE_INFO_SYM_AS_STR " does not carry the module tag 'HWMT'";
        return false;
    }
    if (candidate->common.id == nullptr ||
        strcmp(candidate->common.id, SENSORS_HARDWARE_MODULE_ID) != 0) {
        *error = path + ": module id is \"" +
                 (candidate->common.id ? candidate->common.id : "(none)") +
                 "\", not \"" SENSORS_HARDWARE_MODULE_ID "\"";
        return false;
    }
    if (candidate->common.methods == nullptr || candidate->common.methods->open == nullptr ||
        candidate->get_sensors_list == nullptr) {
        *error = path + ": module has no open method or no sensor list";
        return false;
    }
    // As the platform's loader does, so the module can find its own handle.
    candidate->common.dso = handle;
    descriptor = candidate;
    return true;
}

std::string defaultModulePath() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "sensors.bio.so";
    // readlink writes no terminator, so the length comes from n.
    std::string path(self, static_cast<size_t>(n));
    // "/opt/bin/sim" gives "/opt/bin/sensors.bio.so": the last slash is at 8, so 9 characters are
    // kept.
    return path.substr(0, path.rfind('/') + 1) + "sensors.bio.so";
}

}  // namespace simulator

#include "tests/support/HalModule.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

namespace test {

namespace {

[[noreturn]] void fail(const char* what, const char* path) {
    fprintf(stderr, "%s %s: %s\n", what, path, dlerror());
    abort();
}

}  // namespace

HalModule::HalModule() : HalModule(BIO_MODULE_PATH) {}

HalModule::HalModule(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) fail("dlopen", path);
    module = static_cast<sensors_module_t*>(dlsym(library, HAL_MODULE_INFO_SYM_AS_STR));
    if (module == nullptr) fail("dlsym " HAL_MODULE_INFO_SYM_AS_STR " in", path);
}

HalModule::~HalModule() {
    dlclose(library);
}

void* HalModule::symbol(const char* name) const {
    return dlsym(library, name);
}

PollDevice::PollDevice(const HalModule& module) {
    hw_device_t* common = nullptr;
    const hw_module_t& descriptor = module.hmi().common;
    if (descriptor.methods->open(&descriptor, SENSORS_HARDWARE_POLL, &common) != 0 ||
        common == nullptr) {
        fprintf(stderr, "the module's open method failed\n");
        abort();
    }
    device = reinterpret_cast<sensors_poll_device_1*>(common);
}

int PollDevice::close() {
    if (device == nullptr) return 0;
    int result = device->common.close(&device->common);
    // The destructor calls close() again; the null pointer keeps the record from being closed
    // twice.
    device = nullptr;
    return result;
}

}  // namespace test

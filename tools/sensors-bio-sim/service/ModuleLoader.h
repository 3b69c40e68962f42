// Loads a sensors HAL module the way Android's hardware-module loader does.
#pragma once

#include <string>

#include <hardware/sensors.h>

namespace simulator {

class LoadedModule {
public:
    LoadedModule() = default;
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // dlopen with RTLD_NOW, then the "HMI" descriptor, which must carry the
    // module tag and the id "sensors". False with the reason in *error.
    bool load(const std::string& path, std::string* error);

    sensors_module_t* module() const { return descriptor; }

private:
    void* handle = nullptr;
    sensors_module_t* descriptor = nullptr;
};

// sensors.bio.so in the directory of the running program.
std::string defaultModulePath();

}  // namespace simulator

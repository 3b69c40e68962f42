/*
 * Loads the built sensor module as a shared library and checks it from the outside, as a loader
 * would. One test compares the symbols it exports with a fixed set of three. The other opens it
 * with dlopen, finds the descriptor by its symbol, and follows that to the sensor list, the open
 * method and a device, which it closes again. The simulated phone stands ready throughout the
 * load.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include <hardware/hardware.h>
#include <hardware/sensors.h>

#include "sim/Phone.h"
#include "tests/support/KnownErrors.h"

namespace {

// The names that nm lists as defined in the dynamic symbol table, demangled.
std::set<std::string> exportedSymbols(const std::string& library) {
    std::set<std::string> names;
    std::string command = std::string(NM_PROGRAM) + " -D --defined-only -C " + library;
    FILE* nm = popen(command.c_str(), "r");
    if (nm == nullptr) return names;
    char line[512];
    while (fgets(line, sizeof(line), nm) != nullptr) {
        // "<address> <kind> <name>"
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // For "00001f40 T HMI" the first space is at 8, so the name starts at 8 + 3 = 11. Lines
        // too short to hold a name are skipped.
        size_t kind = text.find(' ');
        if (kind == std::string::npos || kind + 3 > text.size()) continue;
        names.insert(text.substr(kind + 3));
    }
    // pclose gives the exit status of nm, so a failed nm run is reported and not mistaken for an
    // empty table.
    EXPECT_EQ(pclose(nm), 0) << command;
    return names;
}

TEST(ModuleExports, OnlyLoaderAndToolSymbolsAreVisible) {
    EXPECT_EQ(exportedSymbols(SENSORS_BIO_PATH),
              std::set<std::string>({"HMI", "iio_dir", "SensorBase::flush_state"}));
}

class ModuleLoad : public testing::Test {
protected:
    ModuleLoad() : dso(dlopen(SENSORS_BIO_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~ModuleLoad() override {
        if (dso != nullptr) dlclose(dso);
    }

    // Declared before dso, so the phone exists before the library's static constructors run and
    // outlives dlclose.
    sim::Phone phone;
    void* dso;
};

TEST_F(ModuleLoad, DescriptorIsWhatTheLoaderExpects) {
    ASSERT_NE(dso, nullptr) << dlerror();
    auto* module = static_cast<sensors_module_t*>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
    ASSERT_NE(module, nullptr) << dlerror();
    const hw_module_t& common = module->common;
    EXPECT_EQ(common.tag, 0x48574D54u);
    EXPECT_EQ(common.module_api_version, 0x0001);
    EXPECT_EQ(common.hal_api_version, 0);
    EXPECT_STREQ(common.id, "sensors");
    EXPECT_STREQ(common.name, "Zembrak Sensor module");
    EXPECT_STREQ(common.author, "Zembrak Electronic Company");
    EXPECT_EQ(common.dso, nullptr);
    for (hw_reserved_word_t word : common.reserved) EXPECT_EQ(word, 0u);
    EXPECT_EQ(module->set_operation_mode, nullptr);

    ASSERT_NE(module->get_sensors_list, nullptr);
    const sensor_t* list = nullptr;
    // The count is asserted first because the next checks index entries 4 and 5.
    ASSERT_EQ(module->get_sensors_list(module, &list), 6);
    EXPECT_STREQ(list[4].name, "MAX86907");
    EXPECT_STREQ(list[5].name, "Grip Sensor");

    ASSERT_NE(common.methods, nullptr);
    ASSERT_NE(common.methods->open, nullptr);
    Dl_info where;
    // The open method must lie in the loaded library itself, not in the test program.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(common.methods->open), &where), 0);
    EXPECT_EQ(std::string(where.dli_fname), std::string(SENSORS_BIO_PATH));

    hw_device_t* device = nullptr;
    test::expectNoFlickerLibrary().times(1);
    ASSERT_EQ(common.methods->open(&common, SENSORS_HARDWARE_POLL, &device), 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(device->version, static_cast<uint32_t>(SENSORS_DEVICE_API_VERSION_1_3));
    EXPECT_EQ(device->module, &common);
    EXPECT_EQ(device->close(device), 0);
}

}  // namespace

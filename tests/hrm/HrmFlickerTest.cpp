// Binding of the flicker libraries and the flicker measurement, with real
// stand-in libraries found by bare name on the library path. The loader reads
// LD_LIBRARY_PATH once, when a process starts, so the program runs its tests
// in a child whose path is one private directory; each test links the
// libraries of its scenario there.
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/MaxHrmDevice.h"
#include "tests/hrm/HrmProbe.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using sim::Phone;

// Names the child's library directory; unset in the program as started.
const char* const kLibraryDirVariable = "BIO_FLICKER_LIBRARY_DIR";

// Stand-in library directories (variants) on the path, searched in order.
using Libraries = std::vector<const char*>;
// The maker's library is libflicker.so, Maxim's libmaxflicker.so and Analog's libflicker_adi.so,
// so the variants of one list sit side by side on the path. In the lists that start with a maker
// variant, full vendor libraries stand by to show whether the driver falls back to them.
const Libraries kMakerFull = {"maker_full"};
const Libraries kMakerNoExit = {"maker_no_exit", "maxim_full", "adi_full"};
const Libraries kMakerNoQor = {"maker_no_qor", "maxim_full", "adi_full"};
const Libraries kMakerBare = {"maker_bare", "maxim_full", "adi_full"};
const Libraries kVendors = {"maxim_full", "adi_full"};
const Libraries kBrokenVendors = {"maxim_no_log_exit", "adi_no_freq"};
const Libraries kBadVersion = {"maxim_bad_version"};
const Libraries kNoLibs = {};

// Puts the libraries on the path in place of the last test's: of each file
// name, the first variant's.
void useLibraries(const Libraries& variants) {
    // Set by main before it starts the child, so the tests run with it present.
    const char* dir = getenv(kLibraryDirVariable);
    ASSERT_NE(dir, nullptr);
    // The entries are symbolic links, and remove() deletes the link itself, so the built libraries
    // under BIO_FLICKER_ROOT stay in place.
    for (const fs::directory_entry& old : fs::directory_iterator(dir)) fs::remove(old.path());
    for (const char* variant : variants) {
        for (const fs::directory_entry& library :
             fs::directory_iterator(fs::path(BIO_FLICKER_ROOT) / variant)) {
            const fs::path link = fs::path(dir) / library.path().filename();
            // symlink_status looks at the link and not at its target. A name already linked by an
            // earlier variant is left alone, which gives the first variant precedence and keeps
            // create_symlink from throwing on an existing path.
            if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(library.path(), link);
        }
    }
}

const char* const kTag = "SensorsBio";
const char* const kLibTag = "FlickerLib";

// Opens the protected entry point pointers to the tests. It is built without a phone, so the base
// class records no enable-file writes in its trace; these tests ask the phone for them directly.
class FlickerProbe : public test::HrmProbe {
public:
    using HrmSensor_common::deinit_flicker_qor;
    using HrmSensor_common::detect_flicker_qor;
    using HrmSensor_common::flickerDetectArray;
    using HrmSensor_common::flickerExit;
    using HrmSensor_common::flickerInit;
    using HrmSensor_common::flickerLogFileExit;
    using HrmSensor_common::flickerLogFileInit;
    using HrmSensor_common::flickerVersion;
    using HrmSensor_common::getCurFlickeringFreq;
    using HrmSensor_common::init_flicker_qor;

    // Names of the entry points bound, in field order.
    std::vector<std::string> boundEntryPoints() const {
        // The pairs are filled on every call, so they show the pointers as they are now. Their
        // order matters: the tests compare the result element by element with kMakerEntries,
        // kMaximEntries and kAdiEntries, which must list names in this same order.
        const std::pair<const char*, bool> entries[] = {
            {"flickerInit", flickerInit != nullptr},
            {"flickerDetectArray", flickerDetectArray != nullptr},
            {"flickerExit", flickerExit != nullptr},
            {"flickerVersion", flickerVersion != nullptr},
            {"flickerLogFileInit", flickerLogFileInit != nullptr},
            {"flickerLogFileExit", flickerLogFileExit != nullptr},
            {"getCurFlickeringFreq", getCurFlickeringFreq != nullptr},
            {"init_flicker_qor", init_flicker_qor != nullptr},
            {"detect_flicker_qor", detect_flicker_qor != nullptr},
            {"deinit_flicker_qor", deinit_flicker_qor != nullptr},
        };
        std::vector<std::string> bound;
        for (const auto& entry : entries)
            if (entry.second) bound.push_back(entry.first);
        return bound;
    }

    // "variant/libname.so" of the loaded library, or "" when none is.
    std::string boundLibrary() const {
        // Tested first because dlinfo needs a valid handle.
        if (flicker_lib == nullptr) return "";
        link_map* map = nullptr;
        // "?" matches no expected library, so a failed lookup shows up as a mismatch and cannot
        // pass for the "" of no library.
        if (dlinfo(flicker_lib, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "?";
        std::error_code error;
        // The loader knows the library by its link in the private directory, which says nothing of
        // the variant. Resolving the link leads to the real file, whose parent directory is the
        // variant: a link libflicker.so into maker_full gives "maker_full/libflicker.so".
        const fs::path file = fs::canonical(map->l_name, error);
        // The error_code overload does not throw on a path that cannot be resolved; the loader's
        // own name is returned then, which helps in reading the failure.
        if (error) return map->l_name;
        return (file.parent_path().filename() / file.filename()).string();
    }
};

// Exact line, or a line starting with the text before a trailing '*'.
bool hasLine(const test::LogCapture& log, int prio, const std::string& tag,
             const std::string& pattern) {
    // back() is undefined on an empty string, hence the emptiness test before it.
    const bool prefix = !pattern.empty() && pattern.back() == '*';
    const std::string text = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
    for (const test::LogLine& line : log.lines()) {
        if (line.prio != prio || line.tag != tag) continue;
        // rfind with position 0 can match at the start alone, so it is a starts-with test. The
        // size check asks for at least one more character: "can not find flickerInit : *" needs
        // some loader text after the colon.
        if (prefix ? line.message.rfind(text, 0) == 0 && line.message.size() > text.size()
                   : line.message == text)
            return true;
    }
    return false;
}

// The error line, exact or starting with the text before a trailing '*'.
void expectErrorLine(const std::string& pattern) {
    // Needs a non-empty pattern, unlike hasLine. Both forms declare the line for exactly one
    // occurrence, so a row of a table that names an error also fixes its count.
    if (pattern.back() == '*')
        test::expectErrorStartingWith(pattern.substr(0, pattern.size() - 1)).times(1);
    else
        test::expectError(pattern).times(1);
}

const int D = ANDROID_LOG_DEBUG;
const int E = ANDROID_LOG_ERROR;

// The priority picks the check: an ANDROID_LOG_ERROR message goes to expectErrorLine and is
// counted, another one must merely be present in the capture. Either may end in '*' to match by
// prefix.
struct LogExpectation {
    int prio;
    const char* message;
};

// What a libflicker.so with the qor functions yields on any chip in the table. The version and log
// file functions are not among them, which is why the start and stop tests expect "is NULL" lines
// with this library.
const std::vector<std::string> kMakerEntries = {
    "flickerInit",      "flickerDetectArray", "flickerExit",       "getCurFlickeringFreq",
    "init_flicker_qor", "detect_flicker_qor", "deinit_flicker_qor"};
// Expected on a Maxim chip from libmaxflicker.so, and also from a libflicker.so without the qor
// functions.
const std::vector<std::string> kMaximEntries = {"flickerInit",        "flickerDetectArray",
                                                "flickerExit",        "flickerVersion",
                                                "flickerLogFileInit", "flickerLogFileExit"};
// An ADI chip needs this single function, whether it comes from libflicker_adi.so or from a
// libflicker.so without the qor functions.
const std::vector<std::string> kAdiEntries = {"getCurFlickeringFreq"};

// One row of the binding table: the libraries and phone to set up, then the state and log expected
// once the driver is constructed. The name becomes part of the test's name, so it must be unique
// in the table.
struct BindingCase {
    const char* name;
    Libraries libraries;
    const char* chip;
    bool device;  // whether /dev/max_hrm exists
    // In the form boundLibrary() returns; "" means that no library is left open, even if one was
    // opened and closed again.
    const char* library;
    std::vector<std::string> entries;
    // Stays 1 in the MakerNoExit rows, where the library has been closed: it tells that the qor
    // functions were found, not that a library is loaded.
    int qor;
    // Whether the constructor itself opened the device. It is false for a qor library although the
    // device exists, because the driver then opens it when flicker detection starts.
    bool device_opened;
    // Lines that must appear, not a full transcript: further debug lines do not fail the row.
    std::vector<LogExpectation> logs;
};

class Binding : public testing::TestWithParam<BindingCase> {};

// Binding happens in the driver's constructor, so the libraries, the phone and the log capture
// have to be in place before the probe is created. The inner block then ends the probe's life
// while the capture is still running, which lets the lines after it judge the destructor.
TEST_P(Binding, Outcome) {
    const BindingCase& c = GetParam();
    useLibraries(c.libraries);
    sim::PhoneConfig config;
    config.chip = c.chip;
    config.max_hrm = c.device;
    Phone phone(config);
    test::LogCapture log;
    {
        FlickerProbe hrm;
        EXPECT_EQ(hrm.boundLibrary(), c.library);
        EXPECT_EQ(hrm.boundEntryPoints(), c.entries);
        EXPECT_EQ(hrm.qor_flicker_bound, c.qor);
        EXPECT_EQ(hrm.hrm_dev_fd >= 0, c.device_opened);
        for (const LogExpectation& line : c.logs) {
            if (line.prio == E)
                expectErrorLine(line.message);
            else
                EXPECT_TRUE(hasLine(log, line.prio, kTag, line.message))
                    << line.message << "\n"
                    << testing::PrintToString(log.messages(kTag));
        }
        // Drops what construction logged. What the capture holds after the block therefore comes
        // from the destructor.
        log.clear();
    }
    // Unloading calls no entry point.
    EXPECT_TRUE(log.messages(kLibTag).empty()) << testing::PrintToString(log.messages(kLibTag));
    // The line must appear exactly when a library was still bound. Rows with "" had nothing to
    // close at this point, since a library that failed to bind was closed during construction
    // under another message.
    EXPECT_EQ(log.contains(ANDROID_LOG_DEBUG, kTag, "HrmSensor_common:: Flicker dlclosed"),
              std::string(c.library) != "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Binding,
    testing::Values(
        BindingCase{"MakerFull_MaximChip",
                    kMakerFull,
                    "MAX86907A",
                    true,
                    "maker_full/libflicker.so",
                    kMakerEntries,
                    1,
                    false,
                    {}},
        BindingCase{"MakerFull_AdiChip",
                    kMakerFull,
                    "ADPD143RI",
                    true,
                    "maker_full/libflicker.so",
                    kMakerEntries,
                    1,
                    false,
                    {}},
        BindingCase{"MakerFull_PlainChip",
                    kMakerFull,
                    "MAX86900",
                    true,
                    "maker_full/libflicker.so",
                    kMakerEntries,
                    1,
                    false,
                    {}},
        BindingCase{"MakerNoExit_MaximChip",
                    kMakerNoExit,
                    "MAX86907E",
                    true,
                    "",
                    {},
                    1,
                    false,
                    {{E, "HrmSensor_common::can not find flickerExit"},
                     {E, "HrmSensor_common::QOR flicker dlclose"}}},
        BindingCase{"MakerNoExit_AdiChip",
                    kMakerNoExit,
                    "ADPD143RI",
                    true,
                    "",
                    {},
                    1,
                    false,
                    {{E, "HrmSensor_common::can not find flickerExit"},
                     {E, "HrmSensor_common::QOR flicker dlclose"}}},
        BindingCase{"MakerNoQor_MaximChip",
                    kMakerNoQor,
                    "MAX86907B",
                    true,
                    "maker_no_qor/libflicker.so",
                    kMaximEntries,
                    0,
                    true,
                    {{D, "HrmSensor_common::can not find init_flicker_qor"},
                     {D, "HrmSensor_common::Version : maker_no_qor 1.0"}}},
        BindingCase{"MakerNoQor_AdiChip",
                    kMakerNoQor,
                    "ADPD143RI",
                    true,
                    "maker_no_qor/libflicker.so",
                    kAdiEntries,
                    0,
                    true,
                    {}},
        BindingCase{"MakerNoQor_PlainChip",
                    kMakerNoQor,
                    "MAX86900",
                    true,
                    "maker_no_qor/libflicker.so",
                    {},
                    0,
                    false,
                    {}},
        BindingCase{"MakerBare_MaximChip",
                    kMakerBare,
                    "MAX86907",
                    true,
                    "",
                    {},
                    0,
                    true,
                    {{E, "HrmSensor_common::can not find flickerInit : *"},
                     {E, "HrmSensor_common::can not find flickerDetectArray"},
                     {E, "HrmSensor_common::can not find flickerExit"},
                     {E, "HrmSensor_common::can not find flickerVersion"},
                     {E, "HrmSensor_common::can not find flickerLogFileInit"},
                     {E, "HrmSensor_common::can not find flickerLogFileExit"},
                     {E, "HrmSensor_common::flicker dlclose"}}},
        BindingCase{"MakerBare_AdiChip",
                    kMakerBare,
                    "ADPD143RI",
                    true,
                    "",
                    {},
                    0,
                    true,
                    {{E, "HrmSensor_common::can not find getCurFlickeringFreq : *"},
                     {E, "HrmSensor_common::Error ADI flicker dlclose"}}},
        BindingCase{"Vendors_MaximChip",
                    kVendors,
                    "MAX86909",
                    true,
                    "maxim_full/libmaxflicker.so",
                    kMaximEntries,
                    0,
                    true,
                    {{D, "HrmSensor_common::libflicker Library not found"},
                     {D, "HrmSensor_common::Version : maxim_full 1.0"}}},
        BindingCase{"Vendors_AdiChip",
                    kVendors,
                    "ADPD143RI",
                    true,
                    "adi_full/libflicker_adi.so",
                    kAdiEntries,
                    0,
                    true,
                    {}},
        BindingCase{"Vendors_PlainChip", kVendors, "MAX86906", true, "", {}, 0, false, {}},
        BindingCase{"Vendors_UnknownChip", kVendors, "MAX86907C", true, "", {}, 0, false, {}},
        BindingCase{"BrokenVendors_MaximChip",
                    kBrokenVendors,
                    "MAX86907",
                    true,
                    "",
                    {},
                    0,
                    true,
                    {{E, "HrmSensor_common::can not find flickerLogFileExit"},
                     {E, "HrmSensor_common::flicker dlclose"}}},
        BindingCase{"BrokenVendors_AdiChip",
                    kBrokenVendors,
                    "ADPD143RI",
                    true,
                    "",
                    {},
                    0,
                    true,
                    {{E, "HrmSensor_common::can not find getCurFlickeringFreq : *"},
                     {E, "HrmSensor_common::Error ADI flicker dlclose"}}},
        BindingCase{"BadVersion_MaximChip",
                    kBadVersion,
                    "MAX86907A",
                    true,
                    "maxim_bad_version/libmaxflicker.so",
                    kMaximEntries,
                    0,
                    true,
                    {{E, "HrmSensor_common::Version Not Found"}}},
        BindingCase{"NoLibs_MaximChip",
                    kNoLibs,
                    "MAX86907E",
                    true,
                    "",
                    {},
                    0,
                    true,
                    {{D, "HrmSensor_common::libflicker Library not found"},
                     {E, "HrmSensor_common::Error MAXIM Flicker Library...handle=(nil)"}}},
        BindingCase{"NoLibs_AdiChip",
                    kNoLibs,
                    "ADPD143RI",
                    true,
                    "",
                    {},
                    0,
                    true,
                    {{E, "HrmSensor_common::Error ADI Flicker Library...handle=(nil)"}}},
        BindingCase{"NoLibs_AdiChipWithoutDevice",
                    kNoLibs,
                    "ADPD143RI",
                    false,
                    "",
                    {},
                    0,
                    false,
                    {{E, "HrmSensor_common::open fail dev hrm(-1)"}}},
        BindingCase{"NoLibs_PlainChip", kNoLibs, "MAX86902", true, "", {}, 0, false, {}}),
    [](const testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

// ---- flicker start, stop and measurement -------------------------------------

class Flicker : public testing::Test {
protected:
    // Sets up one scenario in the order the driver depends on: libraries, phone, then probe. The
    // simulated device must exist, because a frequency is set on it; the test without a device
    // does these steps itself.
    void build(const char* chip, const Libraries& libraries, const char* debug_property = nullptr) {
        useLibraries(libraries);
        sim::PhoneConfig config;
        config.chip = chip;
        phone = std::make_unique<Phone>(config);
        device = phone->maxHrm();
        device->setFrequency(120);
        // Lives until build() returns, so the property is visible to the constructor and gone
        // afterwards. A null debug_property clears it, and the library is then handed level 0.
        test::DebugLevel property(debug_property);
        hrm = std::make_unique<FlickerProbe>();
    }
    void TearDown() override {
        // The driver goes first because its destructor still writes to the phone's enable file.
        hrm.reset();
        phone.reset();
    }

    // One ambient sample with the flicker-measurement status.
    sensors_event_t measure() {
        // The EV_SYN entry ends the packet in the Linux input protocol, so the four entries arrive
        // as one sample.
        phone->hrm().send({{EV_ABS, 7, 101}, {EV_REL, 0, 51}, {EV_REL, 1, -1}, {EV_SYN, 0, 0}});
        sensors_event_t event{};
        // readOnce returns -1000 if nothing becomes readable in time, which fails here; the caller
        // then gets the zeroed event.
        EXPECT_EQ(test::readOnce(*hrm, &event, 1), 1);
        return event;
    }

    // Declared first, so it captures from before build() and is destroyed after the driver and the
    // phone.
    test::LogCapture log;
    std::unique_ptr<Phone> phone;
    // Borrowed from the phone, which owns it; it must not be used after phone is reset.
    sim::MaxHrmDevice* device = nullptr;
    std::unique_ptr<FlickerProbe> hrm;
};

// Follows one start and stop through the maker's library. The debug property set while the driver
// was built reaches init_flicker_qor as 2, together with the chip name, so the driver keeps the
// level from construction.
TEST_F(Flicker, MakerFull_StartHandsLevelAndChipToTheLibrary) {
    build("MAX86907A", kMakerFull, DEBUG_LEVEL_HIGH);
    // A qor library leaves the device closed at construction; enabling mode 4 is what opens it.
    ASSERT_LT(hrm->hrm_dev_fd, 0);
    ASSERT_EQ(hrm->enable(4, 1), 0);
    EXPECT_GE(hrm->hrm_dev_fd, 0);
    EXPECT_TRUE(log.contains(D, kLibTag, "maker_full init_flicker_qor(2, MAX86907A)"));
    // This library has no log file functions. The driver notes the null pointer and carries on,
    // and enable still returns 0.
    EXPECT_TRUE(log.contains(D, kTag, "HrmSensor_common::flickerLogFileInit is NULL"));
    ASSERT_EQ(hrm->enable(4, 0), 0);
    EXPECT_TRUE(log.contains(D, kLibTag, "maker_full deinit_flicker_qor"));
    EXPECT_TRUE(log.contains(D, kTag, "HrmSensor_common::flickerLogFileExit is NULL"));
}

TEST_F(Flicker, Vendors_StartAndStopOpenAndCloseTheMaximLog) {
    build("MAX86907", kVendors);
    ASSERT_EQ(hrm->enable(4, 1), 0);
    EXPECT_TRUE(log.contains(D, kLibTag, "maxim_full flickerLogFileInit"));
    ASSERT_EQ(hrm->enable(4, 0), 0);
    EXPECT_TRUE(log.contains(D, kLibTag, "maxim_full flickerLogFileExit"));
    // Starting the mode opens the library's log but does not call flickerInit; that call belongs
    // to the measurement of a sample, as the Measurement table shows.
    EXPECT_FALSE(log.contains(D, kLibTag, "maxim_full flickerInit"));
}

// Every switch of the running mode stops flicker detection, but the library
// hears an exit only after its init, once per init.
TEST_F(Flicker, MakerFull_EachExitFollowsItsInit) {
    build("MAX86907A", kMakerFull);
    // Mode 6 comes and goes alone, then mode 3 runs nested inside mode 4. All modes are off at the
    // end, so inits and exits must balance. make_pair in the first element fixes the type that the
    // bare braces after it convert to.
    for (auto request : {std::make_pair(6, 1), {6, 0}, {4, 1}, {3, 1}, {3, 0}, {4, 0}})
        ASSERT_EQ(hrm->enable(request.first, request.second), 0) << request.first;
    // The level is 0 here because build() was given no debug property.
    EXPECT_EQ(log.count(D, kLibTag, "maker_full init_flicker_qor(0, MAX86907A)"), 2);
    EXPECT_EQ(log.count(D, kLibTag, "maker_full deinit_flicker_qor"), 2);
}

// The same requests as for the maker's library, with the Maxim log functions in the place of the
// qor init and exit.
TEST_F(Flicker, Vendors_EachLogExitFollowsItsInit) {
    build("MAX86907", kVendors);
    for (auto request : {std::make_pair(6, 1), {6, 0}, {4, 1}, {3, 1}, {3, 0}, {4, 0}})
        ASSERT_EQ(hrm->enable(request.first, request.second), 0) << request.first;
    EXPECT_EQ(log.count(D, kLibTag, "maxim_full flickerLogFileInit"), 2);
    EXPECT_EQ(log.count(D, kLibTag, "maxim_full flickerLogFileExit"), 2);
}

// One row of the measurement table: a setup, and what a single ambient sample must produce with
// it.
struct MeasureCase {
    const char* name;
    Libraries libraries;
    const char* chip;
    // Also decides how the log field is checked: as an error line counted once, or as a debug line
    // that must be present.
    bool ioctl_fails;
    float frequency;  // data[1]
    // Each call must appear in the library's log; neither their order nor the absence of others is
    // checked, so an empty list checks nothing.
    std::vector<const char*> library_calls;
    const char* log;
};

// Takes build() and measure() from Flicker and adds the table row through WithParamInterface,
// since Flicker itself is not parameterized.
class Measurement : public Flicker, public testing::WithParamInterface<MeasureCase> {};

TEST_P(Measurement, AmbientCarriesTheFlickerFrequency) {
    const MeasureCase& c = GetParam();
    build(c.chip, c.libraries);
    // Has to follow build(), which creates the device, and precede the sample, whose request is
    // the one to fail.
    device->failRequests(c.ioctl_fails);
    ASSERT_EQ(hrm->enable(4, 1), 0);
    const sensors_event_t event = measure();
    EXPECT_EQ(event.sensor, 4);
    EXPECT_EQ(event.data[0], -1.0f);
    EXPECT_EQ(event.data[1], c.frequency);
    // One sample costs one request to the device. A failed request counts too, as the failing rows
    // expect the same number.
    EXPECT_EQ(device->requests(), 1);
    for (const char* call : c.library_calls)
        EXPECT_TRUE(log.contains(D, kLibTag, call))
            << call << testing::PrintToString(log.messages(kLibTag));
    if (c.ioctl_fails)
        test::expectError(c.log).times(1);
    else
        EXPECT_TRUE(log.contains(D, kTag, c.log)) << testing::PrintToString(log.messages(kTag));
}

// The chip decides the calls: a Maxim chip goes through flickerInit, flickerDetectArray and
// flickerExit for the sample, an ADI chip through getCurFlickeringFreq alone, from either maker or
// vendor library. A failed request gives a different frequency for each: 0 on Maxim and -2 on ADI.
INSTANTIATE_TEST_SUITE_P(
    Table, Measurement,
    testing::Values(MeasureCase{"MakerFull_Maxim",
                                kMakerFull,
                                "MAX86907B",
                                false,
                                120,
                                {"maker_full flickerInit", "maker_full flickerDetectArray = 120",
                                 "maker_full flickerExit"},
                                "HrmSensor_common:: FAR = 120"},
                    MeasureCase{"MakerFull_Adi",
                                kMakerFull,
                                "ADPD143RI",
                                false,
                                120,
                                {"maker_full getCurFlickeringFreq = 120"},
                                "HrmSensor_common:: FAR = 120"},
                    MeasureCase{"MakerFull_MaximIoctlFails",
                                kMakerFull,
                                "MAX86907B",
                                true,
                                0,
                                {},
                                "HrmSensor_common::ioctl error(-1)"},
                    MeasureCase{"MakerFull_AdiIoctlFails",
                                kMakerFull,
                                "ADPD143RI",
                                true,
                                -2,
                                {},
                                "HrmSensor_common::ioctl error(-1)"},
                    MeasureCase{"Vendors_Maxim",
                                kVendors,
                                "MAX86907E",
                                false,
                                120,
                                {"maxim_full flickerInit", "maxim_full flickerDetectArray = 120",
                                 "maxim_full flickerExit"},
                                "HrmSensor_common:: FAR = 120"},
                    MeasureCase{"Vendors_Adi",
                                kVendors,
                                "ADPD143RI",
                                false,
                                120,
                                {"adi_full getCurFlickeringFreq = 120"},
                                "HrmSensor_common:: FAR = 120"}),
    [](const testing::TestParamInfo<MeasureCase>& info) { return std::string(info.param.name); });

TEST_F(Flicker, Vendors_FrequencyFollowsTheSamples) {
    build("ADPD143RI", kVendors);
    ASSERT_EQ(hrm->enable(4, 1), 0);
    // The device's frequency changes while the mode stays on, so each sample must be measured
    // afresh. 0 is a valid result here and distinct from the -2 of a failed ADI measurement.
    for (int hz : {0, 50, 100, 120, 333}) {
        device->setFrequency(hz);
        EXPECT_EQ(measure().data[1], static_cast<float>(hz)) << hz;
    }
}

TEST_F(Flicker, NoLibs_AdiMeasurementWithoutLibrary) {
    build("ADPD143RI", kNoLibs);
    ASSERT_EQ(hrm->enable(4, 1), 0);
    const sensors_event_t event = measure();
    EXPECT_EQ(event.data[0], -1.0f);
    EXPECT_EQ(event.data[1], -2.0f);
    // The device is present, but with no library to evaluate its data the driver does not ask for
    // any. The sample is still delivered, with -2 as its frequency.
    EXPECT_EQ(device->requests(), 0);
    test::expectError("HrmSensor_common::flicker lib open fail").times(1);
}

// Construction and start both try to open the device, so one that appears later is picked up by
// the next start. The setup is written out because build() needs a device from the beginning.
TEST_F(Flicker, NoLibs_StartRetriesTheDevice) {
    useLibraries(kNoLibs);
    sim::PhoneConfig config;
    config.chip = "ADPD143RI";
    config.max_hrm = false;
    phone = std::make_unique<Phone>(config);
    hrm = std::make_unique<FlickerProbe>();
    ASSERT_LT(hrm->hrm_dev_fd, 0);
    // Without a library the result is -1 whether or not the device opens, so hrm_dev_fd, not the
    // return value, tells the two starts apart.
    EXPECT_EQ(hrm->enableFlicker(1), -1);
    // When built and when started.
    test::expectError("HrmSensor_common::open fail dev hrm(-1)").times(2);
    device = &phone->plugMaxHrm();
    EXPECT_EQ(hrm->enableFlicker(1), -1);
    EXPECT_GE(hrm->hrm_dev_fd, 0);
    // Leaves only the lines of the stop that follows, which must log nothing under the driver's
    // tag when there is no library.
    log.clear();
    EXPECT_EQ(hrm->enableFlicker(0), -1);
    EXPECT_TRUE(log.messages(kTag).empty());
}

TEST_F(Flicker, MakerFull_ClosingWhileAmbientRunsStopsTheDeviceOnly) {
    build("MAX86907A", kMakerFull);
    ASSERT_EQ(hrm->enable(4, 1), 0);
    const std::string enable = Phone::enablePath(Phone::kHrmNumber);
    // Clears the writes and the log of the start, so that what is checked below comes from the
    // destructor.
    phone->clearWrites(enable);
    log.clear();
    hrm.reset();
    // The driver writes two bytes, the digit and its terminating NUL. The length is given because
    // a string built from the literal alone would end at the NUL and hold one byte.
    EXPECT_EQ(phone->writes(enable), std::vector<std::string>{std::string("0\0", 2)});
    EXPECT_TRUE(log.contains(D, kTag, "HrmSensor_common:: Flicker dlclosed"));
    // Destroying the driver closes the library without deinit_flicker_qor, whereas enable(4, 0)
    // does call it.
    EXPECT_TRUE(log.messages(kLibTag).empty());
}

}  // namespace

// Runs the tests in a child whose library path is a private directory, and
// removes the directory after it.
int main(int argc, char** argv) {
    // The variable marks the child: the same program passes through main twice, and the second
    // time it runs the tests.
    if (getenv(kLibraryDirVariable) != nullptr) return test::runAllTests(argc, argv);
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer and dir holds
    // the real name afterwards.
    std::string dir = (fs::temp_directory_path() / "bio-flicker-XXXXXX").string();
    if (mkdtemp(&dir[0]) == nullptr) {
        perror("hrm_flicker_tests: mkdtemp");
        return 1;
    }
    // Both variables are set before the fork, so the child inherits them and keeps them through
    // execv.
    setenv(kLibraryDirVariable, dir.c_str(), 1);
    setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        // Under qemu-user (a cross build) the program cannot execute itself
        // directly; the build's runner starts it there anew.
        if (BIO_TARGET_RUN[0] != '\0') {
            // The link is resolved here, because once the runner has started, /proc/self/exe would
            // no longer name this program.
            std::string self = fs::read_symlink("/proc/self/exe").string();
            std::vector<char*> words = {const_cast<char*>(BIO_TARGET_RUN), &self[0]};
            // argv[0] gives way to the resolved path, and the range reaches one past argc to
            // include the null pointer that execv needs at the end. A call with one option becomes
            // runner, program, option, null.
            words.insert(words.end(), argv + 1, argv + argc + 1);
            execv(BIO_TARGET_RUN, words.data());
        }
        // execv returns only on failure, so the lines after it run just when the program could not
        // be started.
        execv("/proc/self/exe", argv);
        perror("hrm_flicker_tests: execv");
        // _exit skips the exit handlers and stream flushing of the process image copied from the
        // parent. 127 is the shell's usual status for a command that could not be run.
        _exit(127);
    }
    int status = 0;
    // The test for child > 0 comes first because waitpid(-1) after a failed fork would mean
    // waiting for any child.
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    std::error_code ignored;
    // Runs after the wait, when the child no longer needs the path. remove_all deletes links
    // without following them, and a failure to clean up does not change the tests' result.
    fs::remove_all(dir, ignored);
    if (!waited) {
        perror("hrm_flicker_tests: fork");
        return 1;
    }
    // Passes on the child's exit status, or 128 plus the signal number as shells do: a child ended
    // by signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

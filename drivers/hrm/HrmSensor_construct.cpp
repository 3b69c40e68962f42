// The heart-rate driver's construction: event templates, chip identification,
// the debug level and the binding of a flicker-detection library.
#define LOG_TAG "SensorsBio"

#include "drivers/hrm/HrmSensor_common.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cutils/properties.h>

#include "drivers/base/log_macros.h"

namespace {

// Index = mode.
constexpr int kSensorTypes[] = {
    0,  // MODE_OFF
    SENSOR_TYPE_BIO,
    SENSOR_TYPE_BIO_ALC,
    SENSOR_TYPE_REAR_PROX_DETECT,
    SENSOR_TYPE_HRM_LED_IR,
    SENSOR_TYPE_HRM_LED_RED,
};

using ChipInfo = HrmSensor_common::ChipInfo;

// Each row gives the name, type code and proximity threshold. Types 4 to 8 satisfy
// isMaximFlickerChip, so the MAX86907 variants at 5, 6 and 7 bind the Maxim library too, while
// types 1 to 3 get no vendor library. Reordering the codes would change that range test.
constexpr ChipInfo kChips[] = {
    {"MAX86900", 1, 2000},
    {"MAX86902", 2, 10000},
    {"MAX86906", 3, 2000},
    {"MAX86907", HrmSensor_common::kChipMax86907, 10000},
    {"MAX86907A", 5, 10000},
    {"MAX86907B", 6, 10000},
    {"MAX86907E", 7, 45000},
    {"MAX86909", HrmSensor_common::kChipMax86909, 10000},
    {"ADPD143RI", HrmSensor_common::kChipAdi, 95000},
};
// Type 10 lies outside the Maxim range and differs from the ADI code, so no vendor library is
// chosen for it. The threshold is still a working one: decodeProximity reports near from a stored
// value of 10000 upwards.
constexpr ChipInfo kUnknownChip = {"", HrmSensor_common::kChipUnknown, 10000};

// Null when the symbol was found (or is legitimately null); otherwise the
// loader's error text.
template <typename Fn>
const char* bindSymbol(void* library, const char* symbol, Fn*& entry) {
    // dlerror returns the latest error and clears it, so it is asked only after a null address.
    // Text left over from an earlier call would make a legitimately null symbol look missing,
    // which is why the binding code clears it beforehand.
    void* address = dlsym(library, symbol);
    entry = reinterpret_cast<Fn*>(address);
    return address == nullptr ? dlerror() : nullptr;
}

// A failed lookup is only logged and leaves the entry null. The caller tests its whole set of
// pointers afterwards and decides there whether the library can stay.
template <typename Fn>
void bindOrLog(void* library, const char* symbol, Fn*& entry) {
    if (bindSymbol(library, symbol, entry) != nullptr)
        LOGE("HrmSensor_common::can not find %s", symbol);
}

}  // namespace

HrmSensor_common::HrmSensor_common() : HrmSensor_common(nullptr) {}

HrmSensor_common::HrmSensor_common(InputDescriptor input) : HrmSensor_common(&input) {}

// The base class is built first, so input_fd and event_node are already set when sysfs_dir is
// initialised from them.
HrmSensor_common::HrmSensor_common(const InputDescriptor* adopted)
    : SensorBase(nullptr, kernel::input::kHrm, adopted),
      active_mode(0),
      mode_written_us(0),
      prox_threshold(0),
      last_prox_value(0),
      hrm_dev_fd(-1),
      // A name file that cannot be read leaves the chip unknown: no vendor
      // library, no flicker device at construction.
      chip_type(kChipUnknown),
      enabled_mode_mask(0),
      sample_time(0),
      chip_name{},
      debug_level(0),
      ppg_log_fd(-1),
      qor_flicker_bound(0),
      flicker_log_open(false),
      qor_running(false),
      ambient_stop_pending(0),
      log_counter(0),
      input_reader(HRM_RING_RECORDS),
      frame_time_us(0),
      owed_per_mode{},
      owed_completions(0),
      readback_failure_logged(false),
      flush_ledger(HANDLE_BIO, HANDLE_HRM_LED_RED - HANDLE_BIO + 1),
      mode_events{},
      flush_events{},
      pending_flags{},
      sysfs_dir(input_fd >= 0 ? event_node : ""),
      flicker_lib(nullptr),
      flickerInit(nullptr),
      flickerDetectArray(nullptr),
      flickerExit(nullptr),
      flickerVersion(nullptr),
      flickerLogFileInit(nullptr),
      flickerLogFileExit(nullptr),
      getCurFlickeringFreq(nullptr),
      init_flicker_qor(nullptr),
      detect_flicker_qor(nullptr),
      deinit_flicker_qor(nullptr) {
    // The loop stops before MODE_LED_IR_RED, which has no sensor type of its own: its samples go
    // out through the separate IR and RED templates, and the raw one when the heart-rate bit is
    // set. The decoder later fills in only data and timestamps, so the identity fields must be
    // right here.
    for (int mode = MODE_HRM; mode <= MODE_LED_RED; ++mode) {
        mode_events[mode].version = sizeof(sensors_event_t);
        mode_events[mode].sensor = handleOfMode(mode);
        mode_events[mode].type = kSensorTypes[mode];
        flush_events[mode].version = META_DATA_VERSION;
        flush_events[mode].type = SENSOR_TYPE_META_DATA;
        flush_events[mode].meta_data.what = META_DATA_FLUSH_COMPLETE;
        // The handle travels in the metadata payload; the event's own sensor field stays zero.
        // These events are emitted unchanged for each flush answer.
        flush_events[mode].meta_data.sensor = handleOfMode(mode);
    }

    // The stack has no initialiser in the list above, so it is emptied here, ahead of the early
    // return, for adopted descriptors as well.
    mode_depth = 0;
    for (int& entry : mode_stack) entry = 0;
    if (adopted != nullptr) return;

    // This must precede bindFlickerLibrary, which chooses the vendor library by chip_type. The
    // result can be ignored because a failed read leaves the unknown chip in place.
    getChipName();

    allocation_failed = !input_reader.allocated();
    bindFlickerLibrary();
    LOGD("HrmSensor_common:: Shared version Registered ");
    readDebugLevel();
}

HrmSensor_common::~HrmSensor_common() {
    mode_depth = 0;
    // Closing the module must not leave the LEDs running.
    if (active_mode != MODE_OFF) writeEnable(MODE_OFF);
    // The capture file is ours; a refused stop may have left it open.
    if (ppg_log_fd >= 0) close(ppg_log_fd);
    if (flicker_lib != nullptr) {
        LOGD("HrmSensor_common:: Flicker dlclosed");
        releaseFlickerLibrary();
    }
    // The descriptor is closed only after the mode has been switched off and the library released.
    if (hrm_dev_fd >= 0) close(hrm_dev_fd);
    hrm_dev_fd = -1;
    pthread_mutex_destroy(&control_lock);
}

// Returns the chip's type code, or -1 when the name file cannot be opened. In that case chip_type
// and prox_threshold keep their earlier values, which at construction are the unknown chip and 0.
int HrmSensor_common::getChipName() {
    // A word of up to 16 characters.
    switch (kernel::readWord(kernel::path::kHrmName, chip_name, 17)) {
        case kernel::WordRead::kRead:
            break;
        case kernel::WordRead::kNoFile:
            LOGE("HrmSensor_common::name file open error.");
            return -1;
        case kernel::WordRead::kNoWord:
            // An empty name matches no row, so the lookup below yields the unknown chip with its
            // threshold of 10000.
            chip_name[0] = '\0';
            break;
    }

    const ChipInfo& chip = chipOf(chip_name);
    chip_type = chip.type;
    prox_threshold = chip.prox_threshold;
    LOGD("HrmSensor_common::chipname:%s, prox threshold:%d", chip_name, prox_threshold);
    return chip_type;
}

// Whole names are compared, so MAX86907A finds its own row with type 5 and not the MAX86907 row
// with type 4. The reference points into constant tables and stays valid for the life of the
// module.
const HrmSensor_common::ChipInfo& HrmSensor_common::chipOf(const char* name) {
    for (const ChipInfo& known : kChips) {
        if (strcmp(name, known.name) == 0) return known;
    }
    return kUnknownChip;
}

void HrmSensor_common::readDebugLevel() {
    // Any property value other than the middle or high level leaves 0. A nonzero level makes the
    // decoder pass every heart-rate sample to saveChData.
    debug_level = 0;
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("ro.debug_level", value, DEBUG_LEVEL_LOW);
    if (strcmp(value, DEBUG_LEVEL_MID) == 0)
        debug_level = 1;
    else if (strcmp(value, DEBUG_LEVEL_HIGH) == 0)
        debug_level = 2;
    LOGD("HrmSensor_common:: LogLevel : %d", debug_level);
}

// Needs a loaded library. All entry points are cleared with the handle, because they would
// otherwise point into unmapped code; the flicker measurements test them for null before calling.
void HrmSensor_common::releaseFlickerLibrary() {
    dlclose(flicker_lib);
    flicker_lib = nullptr;
    flickerInit = nullptr;
    flickerDetectArray = nullptr;
    flickerExit = nullptr;
    flickerVersion = nullptr;
    flickerLogFileInit = nullptr;
    flickerLogFileExit = nullptr;
    getCurFlickeringFreq = nullptr;
    init_flicker_qor = nullptr;
    detect_flicker_qor = nullptr;
    deinit_flicker_qor = nullptr;
}

int HrmSensor_common::openHrmDevice() {
    int fd = open(kernel::path::kMaxHrm, O_RDONLY);
    // Stored even when the open failed: the decoder treats a negative descriptor as no device and
    // skips the measurement.
    hrm_dev_fd = fd;
    if (fd < 0) LOGE("HrmSensor_common::open fail dev hrm(%d)", fd);
    return fd;
}

void HrmSensor_common::bindFlickerLibrary() {
    dlerror();
    bindMakerLibrary();
    if (qor_flicker_bound) return;
    // The device is opened whether or not the entry points could be bound. A MAX86907B, type 6,
    // takes this branch; a MAX86902, type 2, takes neither.
    if (isMaximFlickerChip()) {
        bindMaximEntryPoints();
        openHrmDevice();
    } else if (chip_type == kChipAdi) {
        bindAdiEntryPoint();
        openHrmDevice();
    }
}

void HrmSensor_common::bindMakerLibrary() {
    // RTLD_NOW resolves the library's undefined functions at load time, so a missing dependency
    // fails here and not at a first call on the poll thread.
    flicker_lib = dlopen("libflicker.so", RTLD_NOW);
    if (flicker_lib == nullptr) {
        qor_flicker_bound = 0;
        LOGD("HrmSensor_common::libflicker Library not found");
        return;
    }
    // This symbol tells the maker's library apart: without it the vendor binding goes ahead.
    if (bindSymbol(flicker_lib, "init_flicker_qor", init_flicker_qor) != nullptr) {
        // The library stays loaded: the vendor lookups try it first.
        LOGD("HrmSensor_common::can not find init_flicker_qor");
        qor_flicker_bound = 0;
        return;
    }
    qor_flicker_bound = 1;
    bindOrLog(flicker_lib, "detect_flicker_qor", detect_flicker_qor);
    bindOrLog(flicker_lib, "deinit_flicker_qor", deinit_flicker_qor);
    bindOrLog(flicker_lib, "flickerInit", flickerInit);
    bindOrLog(flicker_lib, "flickerDetectArray", flickerDetectArray);
    bindOrLog(flicker_lib, "flickerExit", flickerExit);
    bindOrLog(flicker_lib, "getCurFlickeringFreq", getCurFlickeringFreq);
    // The set is taken whole or not at all. The version and log file entries are not looked up in
    // this library and stay null.
    if (!init_flicker_qor || !detect_flicker_qor || !deinit_flicker_qor || !flickerInit ||
        !flickerDetectArray || !flickerExit || !getCurFlickeringFreq) {
        releaseFlickerLibrary();
        LOGE("HrmSensor_common::QOR flicker dlclose");
    }
}

// The maker's library, when it stayed loaded without its own entry point,
// takes the vendor library's place.
bool HrmSensor_common::loadVendorLibrary(const char* name, const char* vendor) {
    // A failed dlopen of the maker's library leaves its error text pending; it is dropped before
    // the vendor symbols are looked up.
    dlerror();
    if (flicker_lib == nullptr) {
        flicker_lib = dlopen(name, RTLD_NOW);
        if (flicker_lib == nullptr)
            LOGE("HrmSensor_common::Error %s Flicker Library...handle=%p", vendor, flicker_lib);
    }
    return flicker_lib != nullptr;
}

void HrmSensor_common::bindMaximEntryPoints() {
    if (!loadVendorLibrary("libmaxflicker.so", "MAXIM")) return;
    // The loader's own text after the colon says why the lookup failed.
    if (const char* error = bindSymbol(flicker_lib, "flickerInit", flickerInit))
        LOGE("HrmSensor_common::can not find flickerInit : %s", error);
    bindOrLog(flicker_lib, "flickerDetectArray", flickerDetectArray);
    bindOrLog(flicker_lib, "flickerExit", flickerExit);
    bindOrLog(flicker_lib, "flickerVersion", flickerVersion);
    bindOrLog(flicker_lib, "flickerLogFileInit", flickerLogFileInit);
    bindOrLog(flicker_lib, "flickerLogFileExit", flickerLogFileExit);
    // One missing entry gives up the whole library, including the version and log file functions
    // that the measurement itself does not call. With the pointers null, measureMaximFlicker
    // returns before it touches the device.
    if (!flickerInit || !flickerDetectArray || !flickerExit || !flickerVersion ||
        !flickerLogFileInit || !flickerLogFileExit) {
        releaseFlickerLibrary();
        LOGE("HrmSensor_common::flicker dlclose");
        return;
    }
    char version[64] = {};
    // A zero result counts as success. The buffer starts zeroed, so a library that writes nothing
    // logs an empty version.
    if (flickerVersion(version) == 0) {
        // The text comes from a closed library: never print past the buffer.
        version[sizeof(version) - 1] = '\0';
        LOGD("HrmSensor_common::Version : %s", version);
    } else {
        LOGE("HrmSensor_common::Version Not Found");
    }
}

// The ADI path needs a single entry point, which takes the sample buffer and returns the
// frequency, with no init or exit call around it.
void HrmSensor_common::bindAdiEntryPoint() {
    if (!loadVendorLibrary("libflicker_adi.so", "ADI")) return;
    if (const char* error = bindSymbol(flicker_lib, "getCurFlickeringFreq", getCurFlickeringFreq)) {
        LOGE("HrmSensor_common::can not find getCurFlickeringFreq : %s", error);
        // Once released, measureAdiFlicker finds the null pointer, logs the failure and leaves the
        // event's second value as decodeAmbient set it.
        releaseFlickerLibrary();
        LOGE("HrmSensor_common::Error ADI flicker dlclose");
    }
}

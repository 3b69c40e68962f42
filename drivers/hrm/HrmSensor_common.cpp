// Multiplexes one optical sensor device into five logical sensors, handles 3 to 7, which map to
// modes 1 to 5. On the control side, enable() keeps a stack of requested modes, writes the
// resulting mode to sysfs and publishes it in active_mode. On the polling side, readEvents()
// stores axis values record by record, and each EV_SYN makes sampleEnd() build events according to
// active_mode. Events that do not fit the caller's buffer are parked in per-mode templates and go
// out first on the next read. Flicker libraries, chosen by chip at construction, serve the ambient
// mode only.
#define LOG_TAG "SensorsBio"

#include "drivers/hrm/HrmSensor_common.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cutils/properties.h>

#include "drivers/base/log_macros.h"
#include "drivers/base/sensor_types.h"

namespace {

// Read direction, type 0xFD, number 1, size 8; the buffer really is 1024 bytes.
constexpr unsigned long kFlickerSamplesRequest = 0x8008FD01;
// Both measuring methods put a buffer of this size on their stack, and readFlickerSamples clears
// exactly this many bytes, so the three must keep using the same constant.
constexpr size_t kFlickerBufferSize = 1024;

// Index = mode.
constexpr int kSensorTypes[] = {
    0,
    SENSOR_TYPE_BIO,
    SENSOR_TYPE_BIO_ALC,
    SENSOR_TYPE_REAR_PROX_DETECT,
    SENSOR_TYPE_HRM_LED_IR,
    SENSOR_TYPE_HRM_LED_RED,
};

// One row per chip: the code that the flicker and ambient rules branch on, and the reading from
// which proximity counts as detected.
struct ChipInfo {
    const char* name;
    int type;
    int prox_threshold;
};

// Names are compared whole, so MAX86907 does not swallow MAX86907A. Types 4 to 8 are the range
// isMaximFlickerChip() accepts; MAX86902, type 2, therefore gets no vendor flicker library.
// Renumbering a row changes which branch its chip takes.
constexpr ChipInfo kChips[] = {
    {"MAX86900", 1, 2000},   {"MAX86902", 2, 10000},  {"MAX86906", 3, 2000},
    {"MAX86907", 4, 10000},  {"MAX86907A", 5, 10000}, {"MAX86907B", 6, 10000},
    {"MAX86907E", 7, 45000}, {"MAX86909", 8, 10000},  {"ADPD143RI", 9, 95000},
};
constexpr ChipInfo kUnknownChip = {"", 10, 10000};

// Capture action after the final enable write: none, stop or start.
constexpr int kCaptureNone = -1;
// Stop and start are handed to logPPGData unchanged as its on argument, so their values matter;
// kCaptureNone only suppresses the call.
constexpr int kCaptureStop = 0;
constexpr int kCaptureStart = 1;

// Kernel values arrive offset by one. The subtraction is done on the unsigned
// word, so the lowest value wraps to the highest instead of overflowing.
int32_t storedValue(int32_t value) {
    // A raw 1 is stored as 0 and a raw 0 as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(value) - 1u);
}

// The latest value of every axis, one set for the module and kept across
// calls and samples: a sample that lacks a code reuses its previous value.
// Two open poll devices may decode on two polling threads at once, so each
// value is an atomic word.
std::atomic<int32_t> rel_values[5];
std::atomic<int32_t> abs_values[8];

// Mode 4 gives 0x10. Bit 0 stays unused because modes start at 1.
uint32_t modeBit(int mode) {
    return 1u << mode;
}

// Null when the symbol was found (or is legitimately null); otherwise the
// loader's error text.
template <typename Fn>
const char* bindSymbol(void* library, const char* symbol, Fn*& entry) {
    // The entry is overwritten even when the lookup fails, so a missing symbol always leaves a
    // null pointer that later checks can rely on.
    void* address = dlsym(library, symbol);
    entry = reinterpret_cast<Fn*>(address);
    return address == nullptr ? dlerror() : nullptr;
}

// A missing symbol is only logged here. Callers must test the pointers afterwards, which also
// catches a symbol that resolved to null without a loader error.
template <typename Fn>
void bindOrLog(void* library, const char* symbol, Fn*& entry) {
    if (bindSymbol(library, symbol, entry) != nullptr)
        LOGE("HrmSensor_common::can not find %s", symbol);
}

}  // namespace

// Write cursor over the caller's event array for one readEvents call. The array stays the
// caller's, and written must never pass count.
struct HrmSensor_common::EventOut {
    sensors_event_t* data;
    int count;
    int written;

    bool room() const { return written < count; }
    // Does no bounds check: the caller must know that a slot is free. The event is copied, so its
    // template may be overwritten straight afterwards.
    void emit(const sensors_event_t& event) { data[written++] = event; }
};

HrmSensor_common::HrmSensor_common()
    : SensorBase(nullptr, kernel::input::kHrm),
      active_mode(0),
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
      ambient_stop_pending(0),
      log_counter(0),
      input_reader(7),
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
    // Prefills the fields that never change, so decoding only sets data and timestamp. Sensor
    // handles are mode + 2, for example mode 1 for handle 3. The combined LED mode gets no
    // template, since its samples go out as separate IR and RED events.
    for (int mode = MODE_HRM; mode <= MODE_LED_RED; ++mode) {
        mode_events[mode].version = sizeof(sensors_event_t);
        mode_events[mode].sensor = mode + 2;
        mode_events[mode].type = kSensorTypes[mode];
        flush_events[mode].version = META_DATA_VERSION;
        flush_events[mode].type = SENSOR_TYPE_META_DATA;
        flush_events[mode].meta_data.what = META_DATA_FLUSH_COMPLETE;
        flush_events[mode].meta_data.sensor = mode + 2;
    }

    // Must run before bindFlickerLibrary(), which picks the library by chip_type. Being virtual,
    // the call still resolves to this class's version during construction.
    getChipName();

    mode_depth = 0;
    for (int& entry : mode_stack) entry = 0;

    bindFlickerLibrary();
    LOGD("HrmSensor_common:: Shared version Registered ");
    readDebugLevel();
}

HrmSensor_common::~HrmSensor_common() {
    mode_depth = 0;
    // Closing the module must not leave the LEDs running.
    if (active_mode != 0) writeEnable(0);
    // The capture file is ours; a refused stop may have left it open.
    if (ppg_log_fd >= 0) close(ppg_log_fd);
    // The entry points live in the library, so it is unloaded only after the last work of the
    // destructor that could concern the sensor's operation.
    if (flicker_lib != nullptr) {
        LOGD("HrmSensor_common:: Flicker dlclosed");
        releaseFlickerLibrary();
    }
    if (hrm_dev_fd >= 0) close(hrm_dev_fd);
    hrm_dev_fd = -1;
}

// Returns the chip code, or -1 when the name file cannot be opened; in that case type and
// threshold keep the values set by the constructor. A name that matches no row gets type 10 and
// threshold 10000.
int HrmSensor_common::getChipName() {
    // A word of up to 16 characters.
    switch (kernel::readWord(kernel::path::kHrmName, chip_name, 17)) {
        case kernel::WordRead::kRead:
            break;
        case kernel::WordRead::kNoFile:
            LOGE("HrmSensor_common::name file open error.");
            return -1;
        case kernel::WordRead::kNoWord:
            chip_name[0] = '\0';
            break;
    }

    const ChipInfo* chip = &kUnknownChip;
    for (const ChipInfo& known : kChips) {
        if (strcmp(chip_name, known.name) == 0) {
            chip = &known;
            break;
        }
    }
    chip_type = chip->type;
    prox_threshold = chip->prox_threshold;
    LOGD("HrmSensor_common::chipname:%s, prox threshold:%d", chip_name, prox_threshold);
    return chip_type;
}

// Maps the system property to level 0, 1 or 2; the default passed for an unset property matches
// neither comparison and gives 0. Any nonzero level turns on PPG capture in enable() and
// sampleEnd(), and the level is also passed to init_flicker_qor.
void HrmSensor_common::readDebugLevel() {
    debug_level = 0;
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("ro.debug_level", value, "0x4f4c");
    if (strcmp(value, "0x494d") == 0)
        debug_level = 1;
    else if (strcmp(value, "0x4948") == 0)
        debug_level = 2;
    LOGD("HrmSensor_common:: LogLevel : %d", debug_level);
}

// Once dlclose has dropped the library, its function addresses may no longer be mapped. Clearing
// every pointer lets the null checks before each call keep stale code from being entered. A new
// entry point must be added to this list too.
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

// Stores the descriptor even when open fails: a negative hrm_dev_fd is what the measuring methods
// and enableFlicker() take as not open. It does not close an earlier descriptor, so call it only
// when none is held.
int HrmSensor_common::openHrmDevice() {
    int fd = open(kernel::path::kMaxHrm, O_RDONLY);
    hrm_dev_fd = fd;
    if (fd < 0) LOGE("HrmSensor_common::open fail dev hrm(%d)", fd);
    return fd;
}

void HrmSensor_common::bindFlickerLibrary() {
    // Discards any older loader error, so that a later dlerror() speaks only of the lookups made
    // here.
    dlerror();
    bindMakerLibrary();
    // With the maker's entry point bound, the device is not opened yet; enableFlicker() does that
    // on the first start.
    if (qor_flicker_bound) return;
    if (isMaximFlickerChip()) {
        bindMaximEntryPoints();
        openHrmDevice();
    } else if (chip_type == kChipAdi) {
        bindAdiEntryPoint();
        openHrmDevice();
    }
}

// Has three results. No library leaves flicker_lib null; a library without init_flicker_qor stays
// loaded for the vendor lookups; one that has it must supply all seven tested entry points or is
// released again.
void HrmSensor_common::bindMakerLibrary() {
    flicker_lib = dlopen("libflicker.so", RTLD_NOW);
    if (flicker_lib == nullptr) {
        qor_flicker_bound = 0;
        LOGD("HrmSensor_common::libflicker Library not found");
        return;
    }
    if (bindSymbol(flicker_lib, "init_flicker_qor", init_flicker_qor) != nullptr) {
        // The library stays loaded: the vendor lookups try it first.
        LOGD("HrmSensor_common::can not find init_flicker_qor");
        qor_flicker_bound = 0;
        return;
    }
    // Set once init_flicker_qor is found. The flag keeps bindFlickerLibrary() from trying the
    // vendor libraries and lets enableFlicker() call the qor pair.
    qor_flicker_bound = 1;
    bindOrLog(flicker_lib, "detect_flicker_qor", detect_flicker_qor);
    bindOrLog(flicker_lib, "deinit_flicker_qor", deinit_flicker_qor);
    bindOrLog(flicker_lib, "flickerInit", flickerInit);
    bindOrLog(flicker_lib, "flickerDetectArray", flickerDetectArray);
    bindOrLog(flicker_lib, "flickerExit", flickerExit);
    bindOrLog(flicker_lib, "getCurFlickeringFreq", getCurFlickeringFreq);
    if (!init_flicker_qor || !detect_flicker_qor || !deinit_flicker_qor ||
        !flickerInit || !flickerDetectArray || !flickerExit || !getCurFlickeringFreq) {
        releaseFlickerLibrary();
        LOGE("HrmSensor_common::QOR flicker dlclose");
    }
}

// The maker's library, when it stayed loaded without its own entry point,
// takes the vendor library's place.
bool HrmSensor_common::loadVendorLibrary(const char* name, const char* vendor) {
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
    // All or nothing: one missing entry point releases the library, so the rest of the code never
    // works with a partial Maxim set.
    if (!flickerInit || !flickerDetectArray || !flickerExit || !flickerVersion ||
        !flickerLogFileInit || !flickerLogFileExit) {
        releaseFlickerLibrary();
        LOGE("HrmSensor_common::flicker dlclose");
        return;
    }
    char version[64] = {};
    if (flickerVersion(version) == 0) {
        // The text comes from a closed library: never print past the buffer.
        version[sizeof(version) - 1] = '\0';
        LOGD("HrmSensor_common::Version : %s", version);
    } else {
        LOGE("HrmSensor_common::Version Not Found");
    }
}

void HrmSensor_common::bindAdiEntryPoint() {
    if (!loadVendorLibrary("libflicker_adi.so", "ADI")) return;
    if (const char* error = bindSymbol(flicker_lib, "getCurFlickeringFreq", getCurFlickeringFreq)) {
        LOGE("HrmSensor_common::can not find getCurFlickeringFreq : %s", error);
        releaseFlickerLibrary();
        LOGE("HrmSensor_common::Error ADI flicker dlclose");
    }
}

// Returns false only when the sysfs file cannot be opened. The log line shows the mode before and
// after, which is why active_mode is updated by the callers and not here.
bool HrmSensor_common::writeEnable(int value) {
    const kernel::File file = sysfs_dir.open(kernel::path::kEnable, O_RDWR);
    if (!file.isOpen()) return false;
    LOGD("HrmSensor_common::enabled:%d, en:%d", active_mode.load(), value);
    file.writeDecimal(value);
    return true;
}

// Last step of every switch. The mode is published only after the write, so the polling thread
// does not decode for a mode that was not requested from the device; if the file does not open,
// active_mode keeps the value it had on entry.
int HrmSensor_common::finishEnable(int value, int capture) {
    if (!writeEnable(value)) return -1;
    active_mode = value;
    if (capture != kCaptureNone) logPPGData(capture);
    return 0;
}

// Turns a request for one handle into a mode for the whole device. Refusals come first, before the
// stack is touched; then the stack yields the mode to run: negative means leave the device alone,
// 0 means switch it off, and a positive value is written to the device.
int HrmSensor_common::enable(int handle, int en) {
    LOGD("HrmSensor_common::handle:%d ,en:%d", handle, en);
    if (handle < 3 || handle > 7) return -EINVAL;
    const int mode = handle - 2;
    // Decoded proximity is -1 or -3, so 0 equals neither and the first sample after any enable or
    // disable is delivered even if the state has not changed.
    if (mode == MODE_PROX) last_prox_value = 0;

    if (en != 0 && mode_depth >= 1) {
        const int top = mode_stack[mode_depth - 1];
        if (top == MODE_AMBIENT) {
            LOGD("HrmSensor_common::Ambient on, what : %d, send Ambeint Data", mode);
            // The polling thread picks this up at the next sample end and sends the ambient sensor
            // a stop event.
            ambient_stop_pending = 1;
        } else if (top == MODE_HRM && (mode & 6) == 2) {
            // The mask test matches modes 2 and 3: 2 & 6 and 3 & 6 are both 2, while 4 and 5 give
            // 4. While heart rate is on top, ambient and proximity are refused but the LED modes
            // may join.
            LOGD("HrmSensor_common::HRM on, what : %d, return -1", mode);
            return -1;
        }
    }
    // MODE_HRM is tested first, so its requests never read the status file. An unreadable status
    // is -1 and does not block.
    if (en != 0 && mode != MODE_HRM && getEolStatus() == 1) {
        LOGD("HrmSensor_common::eol_status : 1, return -1");
        return -1;
    }

    int run_mode;
    bool needs_switch;
    if (en != 0) {
        run_mode = pushMode(mode);
        if (run_mode > 0) enabled_mode_mask |= modeBit(mode);
        // On its first entry the device is idle and can be started directly; with others below, it
        // is running and must be stopped before the change.
        needs_switch = mode_depth > 1;
    } else {
        run_mode = popMode(mode);
        enabled_mode_mask &= ~modeBit(mode);
        needs_switch = true;
    }
    LOGD("HrmSensor_common::enabledMode:%d", static_cast<int>(enabled_mode_mask.load()));
    // Reached when the stack is full or the disabled mode was not on top. The device goes on in
    // its present mode.
    if (run_mode < 0) return 0;

    const bool capturing = debug_level != 0;
    if (run_mode == 0) {
        // Saved because finishEnable() overwrites active_mode, yet the capture is to be stopped
        // only if heart rate was the mode that ran.
        const int previous = active_mode;
        enableFlicker(0);
        return finishEnable(0, capturing && previous == MODE_HRM ? kCaptureStop : kCaptureNone);
    }

    active_mode = run_mode;
    if (needs_switch) {
        // Stops the device and the flicker detection before the new mode starts. With active_mode
        // at 0, sampleEnd() decodes no sample that arrives in between.
        writeEnable(0);
        enableFlicker(0);
        active_mode = 0;
        if (capturing && run_mode == MODE_HRM) logPPGData(0);
    }
    if (run_mode == MODE_AMBIENT) enableFlicker(1);
    return finishEnable(run_mode, capturing && run_mode == MODE_HRM ? kCaptureStart : kCaptureNone);
}

// Returns the mode the device should run, not necessarily the one pushed: if IR and RED are both
// stacked, in either order and at any depth, it is the combined mode. Returns -1 with the stack
// unchanged when all ten places are taken. Repeated modes are stacked again rather than merged.
int HrmSensor_common::pushMode(int mode) {
    if (mode_depth >= kStackSize) {
        LOGD("HrmSensor_common:: out of stack size : %d\n", mode_depth);
        return -1;
    }
    LOGD("HrmSensor_common:: push mode : %d, stack index : %d\n", mode, mode_depth);
    mode_stack[mode_depth++] = mode;
    const int partner = mode == MODE_LED_IR ? MODE_LED_RED : mode == MODE_LED_RED ? MODE_LED_IR : 0;
    if (partner != 0) {
        for (int i = 0; i < mode_depth; ++i) {
            if (mode_stack[i] == partner) return MODE_LED_IR_RED;
        }
    }
    return mode;
}

// Removes one entry and returns the mode to run next: 0 when the stack is now empty, -1 when the
// running mode need not change. Only removing the top entry yields a mode.
int HrmSensor_common::popMode(int mode) {
    if (mode_depth <= 0) {
        LOGD("HrmSensor_common:: already disabled : %d\n", mode);
        mode_depth = 0;
        return -1;
    }
    const int d = --mode_depth;
    LOGD("HrmSensor_common:: pop mode : %d, stack index : %d\n", mode, d);

    if (mode_stack[d] == mode) {
        mode_stack[d] = 0;
        if (d == 0) return 0;
        const int top = mode_stack[d - 1];
        // The uncovered LED mode may have its partner further down. With IR, RED, HRM stacked,
        // popping HRM uncovers RED, finds IR at index 0 and resumes the combined mode.
        const int partner = top == MODE_LED_IR ? MODE_LED_RED : top == MODE_LED_RED ? MODE_LED_IR : 0;
        for (int i = 0; partner != 0 && i < d - 1; ++i) {
            if (mode_stack[i] == partner) return MODE_LED_IR_RED;
        }
        return top;
    }

    for (int i = 0; i < d; ++i) {
        if (mode_stack[i] != mode) continue;
        // Closes the gap. Popping 4 from 1, 4, 5 has d = 2: index 1 takes the 5, index 2 is zeroed
        // and 1, 5 remain. Reading j + 1 stays in bounds because j stops below d.
        for (int j = i; j < d; ++j) mode_stack[j] = mode_stack[j + 1];
        mode_stack[d] = 0;
        return -1;
    }
    // The mode was not stacked: the decrement made above is undone and the stack stays as it was.
    mode_depth = d + 1;
    return -1;
}

int HrmSensor_common::enableFlicker(int en) {
    if (en != 0) {
        // Opens the device on demand when construction did not. Without it there are no samples to
        // measure, so nothing is started.
        if (hrm_dev_fd < 0 && openHrmDevice() < 0) return -1;
        if (isMaximFlickerChip()) {
            // The maker's library binds no log file functions, so these pointers may be null even
            // on a Maxim chip with flicker detection working.
            if (flickerLogFileInit)
                flickerLogFileInit();
            else
                LOGD("HrmSensor_common::flickerLogFileInit is NULL");
        }
        if (qor_flicker_bound == 1 && init_flicker_qor) init_flicker_qor(debug_level, chip_name);
        return -1;
    }
    if (isMaximFlickerChip()) {
        if (flickerLogFileExit)
            flickerLogFileExit();
        else
            LOGD("HrmSensor_common::flickerLogFileExit is NULL");
    }
    if (qor_flicker_bound == 1 && deinit_flicker_qor) deinit_flicker_qor();
    return -1;
}

// The handle is only logged: all five sensors share one delay file, so the latest request sets the
// rate for all of them.
int HrmSensor_common::setDelay(int handle, int64_t ns) {
    LOGD("HrmSensor_common (%d) setDelay = %lld\n", handle, static_cast<long long>(ns));
    const kernel::File file = sysfs_dir.open(kernel::path::kPollDelay, O_RDWR);
    if (!file.isOpen()) return -1;
    file.writeDecimal(ns);
    return 0;
}

// Emits nothing itself. The completion event is produced on the polling side, when handleRecord()
// meets an EV_REL record with code 9 that carries the handle.
int HrmSensor_common::flush(int handle) {
    if (handle < 3 || handle > 7) {
        LOGE("HrmSensor_common::flush, wrong handle %d", handle);
        return -1;
    }
    return writeFlushRequest("HrmSensor_common", kernel::path::kHrmFlush, handle);
}

// Returns 0 or 1 for exactly those words and -1 for anything else. The buffer takes two
// characters, so a word such as 12 is not mistaken for 1.
int HrmSensor_common::getEolStatus() {
    char word[3] = {};
    if (kernel::readWord(kernel::path::kEolTest, word, sizeof(word)) == kernel::WordRead::kNoFile) {
        LOGE("HrmSensor_common::eol_test file open error.");
        return -1;
    }
    LOGD("HrmSensor_common::eol status : %s", word);
    if (strcmp(word, "0") == 0) return 0;
    if (strcmp(word, "1") == 0) return 1;
    return -1;
}

// True only for the value 3. A missing file or text that is not a number counts as off.
bool HrmSensor_common::getDebugMode() {
    // A number of up to nine characters.
    char word[10] = {};
    if (kernel::readWord(kernel::path::kHrmDebug, word, sizeof(word)) == kernel::WordRead::kNoFile) {
        LOGE("HrmSensor_common::hrm_debug file open error.");
        return false;
    }
    int value = 0;
    if (sscanf(word, "%d", &value) != 1) value = 0;
    LOGD("HrmSensor_common::hrm_debug : %d", value);
    return value == 3;
}

// Tells the caller that readEvents() has something to deliver even if the input device has nothing
// new. Index 0 is no mode and is skipped.
bool HrmSensor_common::hasPendingEvents() const {
    for (int mode = 1; mode < kModes; ++mode) {
        if (pending_flags[mode]) return true;
    }
    return false;
}

// Returns the number of events written, 0 when there are none, or the reader's negative result.
// Parked events are returned alone, without reading the device, so that they precede newer
// samples.
int HrmSensor_common::readEvents(sensors_event_t* data, int count) {
    if (count < 1) {
        LOGE("HrmSensor_common::count is small(%d)", count);
        return 0;
    }
    EventOut out{data, count, 0};

    for (int mode = 1; mode < kModes; ++mode) {
        if (!pending_flags[mode]) continue;
        // Modes not reached keep their flag and go out on a later call.
        if (!out.room()) break;
        pending_flags[mode] = false;
        out.emit(mode_events[mode]);
    }
    // Parked events of a mode that has since been switched off are dropped.
    if (out.written > 0) return active_mode != 0 ? out.written : 0;

    ssize_t filled = input_reader.fill(input_fd);
    if (filled < 0) {
        LOGE("HrmSensor_common::readEvents, received partial events or failed to read events (%d, %d)",
             input_fd, static_cast<int>(filled));
        return static_cast<int>(filled);
    }
    if (filled == 0) {
        LOGE("HrmSensor_common::readEvents, received no events (%d, %d)", input_fd, 0);
        return 0;
    }

    const input_event* record;
    // Count is at least 1 and the loop ends once the buffer is full, so each record starts with at
    // least one free slot. The handlers rely on this when they emit their first event without
    // checking.
    while (input_reader.readEvent(&record) == 1) {
        handleRecord(*record, out);
        // The record is reached through a pointer from the reader, so the reader advances only
        // after the record has been handled.
        input_reader.next();
        if (!out.room()) break;
    }
    return out.written;
}

void HrmSensor_common::handleRecord(const input_event& record, EventOut& out) {
    switch (record.type) {
        case EV_SYN:
            sampleEnd(out);
            return;
        case EV_REL:
            if (record.code <= 4) {
                rel_values[record.code] = storedValue(record.value);
            } else if (record.code == 9) {
                // The handle is taken as it comes, without the offset of one that axis values
                // carry. The range check also guards the array: handles 3 to 7 index 1 to 5.
                const int handle = record.value;
                if (handle >= 3 && handle <= 7)
                    out.emit(flush_events[handle - 2]);
                else
                    LOGE("HrmSensor_common::invalid value(handle:%d)", handle);
            } else {
                LOGE("HrmSensor_common::unknown event (type=%d, code=%d)", EV_REL, record.code);
            }
            return;
        case EV_ABS:
            if (record.code <= 7)
                abs_values[record.code] = storedValue(record.value);
            else
                LOGE("HrmSensor_common::invalid value(handle:%d)", record.value);
            return;
        default:
            LOGE("HrmSensor_common: unknown event (type=%d, code=%d)", record.type, record.code);
    }
}

// When the buffer fills, the events still owed are parked and the rest of the
// sample end is skipped.
void HrmSensor_common::sampleEnd(EventOut& out) {
    // Read once, so that a switch on the control thread cannot change the mode halfway through
    // this sample.
    const int mode = active_mode;
    switch (mode) {
        case MODE_HRM: {
            if (debug_level != 0) {
                unsigned int channels[8];
                for (int i = 0; i < 8; ++i) channels[i] = static_cast<uint32_t>(abs_values[i].load());
                saveChData(channels, rel_values[0], rel_values[1]);
            }
            // One timestamp serves the heart-rate event and the LED events, since they come from
            // the same sample.
            const int64_t t = getTimestamp();
            sample_time = t;
            fillRawPpg(t);
            out.emit(mode_events[MODE_HRM]);
            const uint32_t mask = enabled_mode_mask;
            // Returning early leaves ambient_stop_pending untouched, so a waiting stop request is
            // served at a later sample end.
            if (!emitLedEvents(out, mask & modeBit(MODE_LED_IR), mask & modeBit(MODE_LED_RED), t))
                return;
            break;
        }
        case MODE_AMBIENT:
            decodeAmbient();
            out.emit(mode_events[MODE_AMBIENT]);
            break;
        case MODE_PROX:
            decodeProximity(out);
            break;
        case MODE_LED_IR:
        case MODE_LED_RED:
            mode_events[mode].data[0] = static_cast<float>(rel_values[mode == MODE_LED_IR ? 0 : 1]);
            mode_events[mode].timestamp = getTimestamp();
            out.emit(mode_events[mode]);
            break;
        // The device runs both LEDs for two sensors. Heart rate may be enabled lower in the stack,
        // and then gets its event from the same sample.
        case MODE_LED_IR_RED: {
            const int64_t t = getTimestamp();
            sample_time = t;
            if (enabled_mode_mask & modeBit(MODE_HRM)) {
                fillRawPpg(t);
                out.emit(mode_events[MODE_HRM]);
            }
            if (!emitLedEvents(out, true, true, t)) return;
            break;
        }
        default:
            break;
    }

    // exchange: a request arriving meanwhile is not lost.
    if (ambient_stop_pending.exchange(0) != 0) {
        // Reuses the ambient template. An ambient event of this sample has already been copied
        // out, so overwriting it does no harm.
        sensors_event_t& stop = mode_events[MODE_AMBIENT];
        stop.data[0] = -2.0f;
        stop.data[1] = static_cast<float>(F_STOP_AMBIENT);
        stop.timestamp = getTimestamp();
        LOGD("HrmSensor_common:: F_STOP_AMBIENT");
        if (!out.room()) {
            // The exchange has already cleared the request, so this flag is now all that keeps the
            // stop event from being lost.
            pending_flags[MODE_AMBIENT] = true;
            return;
        }
        out.emit(stop);
    }
    logPeriodically(mode);
}

void HrmSensor_common::fillRawPpg(int64_t t) {
    sensors_event_t& raw = mode_events[MODE_HRM];
    for (int i = 0; i < 5; ++i) raw.data[i] = static_cast<float>(rel_values[i]);
    raw.timestamp = t;
}

// Parks what finds no room (the templates already hold the sample) and then
// returns false.
bool HrmSensor_common::emitLedEvents(EventOut& out, bool ir, bool red, int64_t t) {
    // Both templates are filled before either is emitted, so a parked event carries this sample.
    // With two slots for heart rate, IR and RED, the first two go out and RED is parked for the
    // next call.
    if (ir) {
        mode_events[MODE_LED_IR].data[0] = static_cast<float>(rel_values[0]);
        mode_events[MODE_LED_IR].timestamp = t;
    }
    if (red) {
        mode_events[MODE_LED_RED].data[0] = static_cast<float>(rel_values[1]);
        mode_events[MODE_LED_RED].timestamp = t;
    }
    if (ir) {
        if (!out.room()) {
            pending_flags[MODE_LED_IR] = true;
            pending_flags[MODE_LED_RED] = red;
            return false;
        }
        out.emit(mode_events[MODE_LED_IR]);
    }
    if (red) {
        if (!out.room()) {
            pending_flags[MODE_LED_RED] = true;
            return false;
        }
        out.emit(mode_events[MODE_LED_RED]);
    }
    return true;
}

// Fills data[0] with the light value or a negative marker and data[1] with a detail. An error
// status gives -2 and its code; a flicker status gives -1 and the measured frequency. Chips with
// neither flicker rule report the plain value and 0.
void HrmSensor_common::decodeAmbient() {
    sensors_event_t& event = mode_events[MODE_AMBIENT];
    event.data[0] = static_cast<float>(rel_values[0]);
    event.data[1] = 0.0f;
    const int status = rel_values[1];
    const bool adi = chip_type == kChipAdi;
    if (adi) {
        const uint32_t ir = static_cast<uint32_t>(abs_values[7]);
        // The shift makes the limit 8500: 8499 >> 2 is 2124 and selects axis 7, 8500 >> 2 is 2125
        // and selects axis 3. Being unsigned, a stored -1 counts as very large and also selects
        // axis 3.
        const uint32_t light = (ir >> 2) < 2125 ? ir : static_cast<uint32_t>(abs_values[3]);
        event.data[0] = static_cast<float>(light);
        event.data[1] = static_cast<float>(status);
    }
    if (adi || isMaximFlickerChip()) {
        switch (status) {
            case F_ERR_I2C:
                event.data[0] = -2.0f;
                event.data[1] = static_cast<float>(F_ERR_I2C);
                LOGE("HrmSensor_common:: F_ERR_I2C");
                break;
            case F_ERR_PWELL:
                event.data[0] = -2.0f;
                event.data[1] = static_cast<float>(F_ERR_PWELL);
                LOGE("HrmSensor_common:: F_ERR_PWELL");
                break;
            case F_MEASURE_FLICKER:
                // The marker is set before measuring. If no frequency can be obtained, data[1]
                // keeps the status on the ADI chip and 0 on a Maxim chip.
                event.data[0] = -1.0f;
                if (adi)
                    measureAdiFlicker(event);
                else
                    measureMaximFlicker(event);
                break;
            default:
                break;
        }
    }
    event.timestamp = getTimestamp();
}

bool HrmSensor_common::readFlickerSamples(int fd, unsigned char* buffer) {
    // Cleared first, so bytes the driver does not write reach the library as zeros rather than
    // stack contents.
    memset(buffer, 0, kFlickerBufferSize);
    int result = ioctl(fd, kFlickerSamplesRequest, buffer);
    if (result < 0) {
        LOGE("HrmSensor_common::ioctl error(%d)", result);
        return false;
    }
    return true;
}

void HrmSensor_common::measureAdiFlicker(sensors_event_t& event) {
    // hrm_dev_fd is atomic and shared with the control thread; one load makes the check and the
    // ioctl use the same descriptor.
    const int fd = hrm_dev_fd;
    if (getCurFlickeringFreq == nullptr || flicker_lib == nullptr || fd < 0) {
        LOGE("HrmSensor_common::flicker lib open fail");
        return;
    }
    unsigned char buffer[kFlickerBufferSize];
    if (!readFlickerSamples(fd, buffer)) return;
    const int frequency = getCurFlickeringFreq(buffer);
    LOGD("HrmSensor_common:: FAR = %d", frequency);
    event.data[1] = static_cast<float>(frequency);
}

void HrmSensor_common::measureMaximFlicker(sensors_event_t& event) {
    const int fd = hrm_dev_fd;
    if (flickerDetectArray == nullptr || fd < 0 || flickerInit == nullptr || flickerExit == nullptr)
        return;
    unsigned char buffer[kFlickerBufferSize];
    if (!readFlickerSamples(fd, buffer)) return;
    // Every measurement is bracketed by its own init and exit, and both must surround the
    // detection call. A failed read returns earlier, so init is never left without its exit.
    flickerInit();
    const int frequency = flickerDetectArray(buffer);
    LOGD("HrmSensor_common:: FAR = %d", frequency);
    flickerExit();
    event.data[1] = static_cast<float>(frequency);
}

// Reports changes only. With a threshold of 45000, a reading of 45000 gives -1 and 44999 gives -3;
// further samples on the same side are swallowed.
void HrmSensor_common::decodeProximity(EventOut& out) {
    const float value = rel_values[0] >= prox_threshold ? -1.0f : -3.0f;
    sensors_event_t& event = mode_events[MODE_PROX];
    event.data[0] = value;
    event.timestamp = getTimestamp();
    int last = last_prox_value;
    if (value == static_cast<float>(last)) return;
    out.emit(event);
    // A reset by enable() that came in meanwhile wins, so the next sample is
    // delivered again.
    last_prox_value.compare_exchange_strong(last, static_cast<int>(value));
}

void HrmSensor_common::logPeriodically(int mode) {
    // The counter is compared before it is incremented: 101 calls pass silently, the 102nd logs
    // and starts again from 0.
    if (log_counter++ < 101) return;
    log_counter = 0;
    if (mode == MODE_LED_IR_RED) {
        LOGD("HrmSensor_common::readEvents enabled : %d, data : %f, %f", mode,
             mode_events[MODE_LED_IR].data[0], mode_events[MODE_LED_RED].data[0]);
        return;
    }
    const float* values = mode_events[mode].data;
    LOGD("HrmSensor_common::readEvents enabled : %d, data : %f, %f, %f, %f, %f", mode,
         values[0], values[1], values[2], values[3], values[4]);
}

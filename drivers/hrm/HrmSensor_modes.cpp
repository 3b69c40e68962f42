// The heart-rate driver's control side: the mode stack behind enable, the
// kernel's enable, period and flush files, the flicker device's switching
// and the end-of-line test switch.
#define LOG_TAG "SensorsBio"

#include "drivers/hrm/HrmSensor_common.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "drivers/base/ScopedLock.h"
#include "drivers/base/log_macros.h"

namespace {

// Capture action after the final enable write: none, stop, start, or both.
constexpr int kCaptureNone = -1;
constexpr int kCaptureStop = 0;
constexpr int kCaptureStart = 1;
// A running capture closed and a new file opened: raw PPG written again.
constexpr int kCaptureRestart = 2;

}  // namespace

// What a request changes, kept to undo it when the kernel refuses the mode.
struct HrmSensor_common::ModeState {
    int stack[kStackSize];
    int depth;
    uint32_t mask;
    int active;
};

// What an enabling did before its final write, to be undone with it.
struct HrmSensor_common::Switching {
    bool flicker_started;
    bool flicker_stopped;
    bool device_switched_off;
};

int HrmSensor_common::writeEnable(int value) {
    return writeEnable(value, active_mode.load());
}

// shown_mode is the mode the log line names as enabled.
int HrmSensor_common::writeEnable(int value, int shown_mode) {
    if (inputGone()) return -ENODEV;
    const kernel::File file = sysfs_dir.open(kernel::path::kEnable, O_RDWR);
    if (!file.isOpen()) return -1;
    LOGD("HrmSensor_common::enabled:%d, en:%d", shown_mode, value);
    const int result = file.storeDecimal(value);
    if (result != 0) LOGE("HrmSensor_common::enable write error(%d)", result);
    return result;
}

// The final write of a request. A disable takes effect whatever the kernel
// answers, as the service never retries one, but a failed write leaves the
// device off in the driver: no later frame is taken for the new mode, which
// the kernel never got. An enable the kernel refused changes nothing here,
// and the caller undoes the rest. The capture follows the mode only once the
// write went through (or for a disable), so a refused enable leaves the
// running capture and its file as they were.
int HrmSensor_common::finishEnable(int value, int capture, bool disabling) {
    const int result = writeEnable(value);
    if (result != 0 && !disabling) return result;
    // After the write: the kernel's store has switched the mode when it
    // returns, and a mode's first frame takes a sampling period to come.
    if (result == 0) mode_written_us.store(kernel::inputClockNowUs(), std::memory_order_relaxed);
    active_mode.store(result == 0 ? value : MODE_OFF, std::memory_order_release);
    if (capture == kCaptureStop || capture == kCaptureRestart) logPPGData(0);
    if (capture == kCaptureStart || capture == kCaptureRestart) logPPGData(1);
    return result;
}

// The mode to run for the stack: the top entry, or both LEDs together when
// the other LED mode is requested below it.
int HrmSensor_common::runModeOfStack() const {
    if (mode_depth <= 0) return MODE_OFF;
    const int top = mode_stack[mode_depth - 1];
    const int partner = top == MODE_LED_IR    ? MODE_LED_RED
                        : top == MODE_LED_RED ? MODE_LED_IR
                                              : MODE_OFF;
    for (int i = 0; partner != MODE_OFF && i < mode_depth - 1; ++i) {
        if (mode_stack[i] == partner) return MODE_LED_IR_RED;
    }
    return top;
}

bool HrmSensor_common::stackHolds(int mode) const {
    for (int i = 0; i < mode_depth; ++i) {
        if (mode_stack[i] == mode) return true;
    }
    return false;
}

// Puts the stack, the mask and the running mode back as they were before an
// enabling whose final write failed, and the device, its flicker detection
// and the capture of raw PPG with them.
void HrmSensor_common::restoreModeState(const ModeState& state, const Switching& done) {
    memcpy(mode_stack, state.stack, sizeof(mode_stack));
    mode_depth = state.depth;
    enabled_mode_mask = state.mask;
    if (done.flicker_started) enableFlicker(0);
    if (done.flicker_stopped && state.active == MODE_AMBIENT) enableFlicker(1);
    if (done.device_switched_off && state.active != MODE_OFF) writeEnable(state.active);
    active_mode = state.active;
}

// Every request for proximity forgets the last value delivered, so that the
// first sample of its next run is delivered whatever it is. An enabling
// forgets it before the switch; a disable only after it, once the mode's
// frames are no longer decoded as proximity: a frame that the poll thread
// decodes meanwhile would report again a level it reported already.
int HrmSensor_common::enable(int handle, int en) {
    LOGD("HrmSensor_common::handle:%d ,en:%d", handle, en);
    if (!isHrmHandle(handle)) return -EINVAL;
    const int mode = modeOfHandle(handle);
    ScopedLock lock(control_lock);
    if (mode == MODE_PROX && en != 0) last_prox_value = 0;
    const int result = request(mode, en);
    if (mode == MODE_PROX && en == 0) last_prox_value = 0;
    return result;
}

int HrmSensor_common::request(int mode, int en) {
    // Raised before the switch, so that the service learns of the pause
    // before the new mode's first events; taken back when the request comes
    // to nothing.
    int stop_marker_before = -1;
    if (en != 0 && mode_depth >= 1 && mode_stack[mode_depth - 1] == MODE_AMBIENT) {
        LOGD("HrmSensor_common::Ambient on, what : %d, send Ambeint Data", mode);
        stop_marker_before = ambient_stop_pending.exchange(1);
    }
    if (en != 0 && mode_depth >= 1 && mode_stack[mode_depth - 1] == MODE_HRM &&
        yieldsToRawPpg(mode)) {
        LOGD("HrmSensor_common::HRM on, what : %d, return -1", mode);
        return -1;
    }
    if (en != 0 && mode != MODE_HRM && getEolStatus() == 1) {
        LOGD("HrmSensor_common::eol_status : 1, return -1");
        withdrawStopMarker(stop_marker_before);
        return -1;
    }

    ModeState before;
    memcpy(before.stack, mode_stack, sizeof(mode_stack));
    before.depth = mode_depth;
    before.mask = enabled_mode_mask;
    before.active = active_mode;

    int run_mode;
    bool needs_switch;
    if (en != 0) {
        run_mode = pushMode(mode);
        if (run_mode > 0) enabled_mode_mask |= modeBit(mode);
        needs_switch = mode_depth > 1;
    } else {
        run_mode = popMode(mode);
        // Another request of the same mode keeps it enabled.
        if (!stackHolds(mode)) enabled_mode_mask &= ~modeBit(mode);
        needs_switch = true;
    }
    LOGD("HrmSensor_common::enabledMode:%d", static_cast<int>(enabled_mode_mask.load()));
    if (run_mode < 0) return 0;

    const bool capturing = debug_level != 0;
    const bool disabling = en == 0;
    int result;
    Switching done{run_mode == MODE_AMBIENT, needs_switch, false};
    if (run_mode == MODE_OFF) {
        enableFlicker(0);
        result = finishEnable(MODE_OFF,
                              capturing && before.active == MODE_HRM ? kCaptureStop : kCaptureNone,
                              disabling);
    } else {
        if (needs_switch) {
            // The old mode keeps its frames until the device is off: the
            // new one is published only once its own write went through.
            done.device_switched_off = writeEnable(MODE_OFF, run_mode) == 0;
            enableFlicker(0);
            active_mode = MODE_OFF;
        }
        if (run_mode == MODE_AMBIENT) enableFlicker(1);
        if (!needs_switch) active_mode = run_mode;
        int capture = kCaptureNone;
        if (capturing && run_mode == MODE_HRM)
            capture = needs_switch ? kCaptureRestart : kCaptureStart;
        result = finishEnable(run_mode, capture, disabling);
    }
    if (result != 0 && !disabling) {
        restoreModeState(before, done);
        withdrawStopMarker(stop_marker_before);
    }
    return result;
}

// A marker this request raised goes unless the poll thread took it already.
void HrmSensor_common::withdrawStopMarker(int value_before) {
    int raised = 1;
    if (value_before == 0) ambient_stop_pending.compare_exchange_strong(raised, 0);
}

int HrmSensor_common::pushMode(int mode) {
    if (mode_depth >= kStackSize) {
        LOGD("HrmSensor_common:: out of stack size : %d\n", mode_depth);
        return -1;
    }
    LOGD("HrmSensor_common:: push mode : %d, stack index : %d\n", mode, mode_depth);
    mode_stack[mode_depth++] = mode;
    return runModeOfStack();
}

int HrmSensor_common::popMode(int mode) {
    if (mode_depth <= 0) {
        LOGD("HrmSensor_common:: already disabled : %d\n", mode);
        mode_depth = 0;
        return -1;
    }
    const int running = runModeOfStack();
    const int d = --mode_depth;
    LOGD("HrmSensor_common:: pop mode : %d, stack index : %d\n", mode, d);

    if (mode_stack[d] == mode) {
        mode_stack[d] = MODE_OFF;
        return runModeOfStack();
    }

    for (int i = 0; i < d; ++i) {
        if (mode_stack[i] != mode) continue;
        for (int j = i; j < d; ++j) mode_stack[j] = mode_stack[j + 1];
        mode_stack[d] = MODE_OFF;
        // The top stays, but the LED it ran with may have been the one
        // removed: both LEDs together become the remaining one.
        const int remaining = runModeOfStack();
        return remaining != running ? remaining : -1;
    }
    mode_depth = d + 1;
    return -1;
}

// Each exit entry point is called only after its init, once per init.
int HrmSensor_common::enableFlicker(int en) {
    if (en != 0) {
        if (hrm_dev_fd < 0 && openHrmDevice() < 0) return -1;
        if (isMaximFlickerChip()) {
            if (flickerLogFileInit) {
                flickerLogFileInit();
                flicker_log_open = true;
            } else {
                LOGD("HrmSensor_common::flickerLogFileInit is NULL");
            }
        }
        if (qor_flicker_bound == 1 && init_flicker_qor) {
            init_flicker_qor(debug_level, chip_name);
            qor_running = true;
        }
        return -1;
    }
    if (isMaximFlickerChip()) {
        if (!flickerLogFileExit)
            LOGD("HrmSensor_common::flickerLogFileExit is NULL");
        else if (flicker_log_open)
            flickerLogFileExit();
        flicker_log_open = false;
    }
    if (qor_flicker_bound == 1 && deinit_flicker_qor && qor_running) deinit_flicker_qor();
    qor_running = false;
    return -1;
}

int HrmSensor_common::setDelay(int handle, int64_t ns) {
    LOGD("HrmSensor_common (%d) setDelay = %lld\n", handle, static_cast<long long>(ns));
    return sysfs_dir.storeDecimal(kernel::path::kPollDelay, ns);
}

int HrmSensor_common::flush(int handle) {
    if (!isHrmHandle(handle)) {
        LOGE("HrmSensor_common::flush, wrong handle %d", handle);
        return -1;
    }
    const uint64_t ticket = flush_ledger.begin(handle);
    const int result = writeFlushRequest("HrmSensor_common", kernel::path::kHrmFlush, handle);
    if (result != 0) flush_ledger.cancel(handle, ticket);
    return result;
}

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

// The PPG heart-rate front end: one device multiplexed into the five sensors
// of handles 3 to 7 through a stack of operating modes. Implemented by
// concern: HrmSensor_construct.cpp (construction, chip, flicker library),
// HrmSensor_modes.cpp (mode stack and control operations),
// HrmSensor_decode.cpp (input records into events), HrmSensor_capture.cpp
// (PPG debug capture).
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <time.h>

#include <atomic>

#include "drivers/base/InputEventCircularReader.h"
#include "drivers/base/FlushLedger.h"
#include "drivers/base/InputFrame.h"
#include "drivers/base/SensorBase.h"
#include "drivers/base/input_clock.h"
#include "drivers/base/kernel_files.h"
#include "drivers/base/sensor_constants.h"

class HrmSensor_common : public SensorBase {
public:
    HrmSensor_common();
    // On an adopted descriptor: no chip identified, no flicker library or
    // /dev/max_hrm, debug level 0; nothing of the phone is read.
    explicit HrmSensor_common(InputDescriptor input);
    ~HrmSensor_common() override;

    int readEvents(sensors_event_t* data, int count) override;
    bool hasPendingEvents() const override;
    int setDelay(int handle, int64_t ns) override;
    int enable(int handle, int en) override;
    int flush(int handle) override;

    virtual int getChipName();
    virtual int pushMode(int mode);
    virtual int popMode(int mode);
    // Starts (en != 0) or stops flicker detection; -1 on every path, and
    // enable never looks at it.
    virtual int enableFlicker(int en);
    virtual int getEolStatus();
    virtual void saveChData(unsigned int* channels, int sum_ir, int sum_red);
    virtual int logPPGData(int on);
    virtual bool getDebugMode();

    // Parsers of the kernel's texts over a buffer, used by the reading code.
    struct ChipInfo {
        const char* name;
        int type;
        int prox_threshold;
    };
    // The chip codes the driver branches on: the Maxim chips from MAX86907
    // to MAX86909 keep their flicker library's log file, the ADI chip has
    // its own ambient rule, and a name outside the table is unknown.
    static constexpr int kChipMax86907 = 4;
    static constexpr int kChipMax86909 = 8;
    static constexpr int kChipAdi = 9;
    static constexpr int kChipUnknown = 10;
    // The chip table's row for a chip name; the unknown chip's for any other.
    static const ChipInfo& chipOf(const char* name);
    // The LED currents in the led_current text[0, len): IR in the low byte,
    // RED in the byte above.
    static unsigned int ledCurrentOf(const char* text, size_t len);
    // The capture file's path for a chip name and a local time, cut to fit
    // size bytes with its terminator.
    static void captureFileName(const char* chip_name, const struct tm& local, char* out,
                                size_t size);

protected:
    static constexpr int kStackSize = 10;
    static constexpr int kModes = MODE_LED_IR_RED + 1;

    bool isMaximFlickerChip() const {
        return chip_type >= kChipMax86907 && chip_type <= kChipMax86909;
    }

    // Taken by enable around the mode stack, on the control threads only:
    // two requests at once would corrupt the stack.
    pthread_mutex_t control_lock = PTHREAD_MUTEX_INITIALIZER;
    int mode_stack[kStackSize];
    int mode_depth;
    // Shared with the poll thread: written whole by the control side, read by
    // the decoder, so atomics keep them race-free without a lock.
    std::atomic<int> active_mode;
    // When the running mode's final write returned (the input clock), 0
    // before any: a frame stamped before it was made in another mode.
    // Stored before active_mode is published.
    std::atomic<int64_t> mode_written_us;
    int prox_threshold;
    std::atomic<int> last_prox_value;
    std::atomic<int> hrm_dev_fd;
    int chip_type;
    std::atomic<uint32_t> enabled_mode_mask;
    int64_t sample_time;
    char chip_name[128];
    int debug_level;
    int ppg_log_fd;
    int qor_flicker_bound;
    // Whether the flicker library's log file and its quality detection were
    // started: each exit call follows its own init, once.
    bool flicker_log_open;
    bool qor_running;
    std::atomic<int> ambient_stop_pending;
    int log_counter;
    InputEventCircularReader input_reader;
    InputFrame frame;       // poll thread only
    int64_t frame_time_us;  // poll thread only: the sample end's record time
    // Poll thread only: completions owed for flush answers an overflow may
    // have thrown away, per mode and in all.
    int owed_per_mode[kModes];
    int owed_completions;
    bool readback_failure_logged;
    FlushLedger flush_ledger;
    sensors_event_t mode_events[kModes];
    sensors_event_t flush_events[kModes];
    bool pending_flags[kModes];
    // Empty when the input device was not found.
    const kernel::ControlDir sysfs_dir;

    void* flicker_lib;
    int (*flickerInit)();
    int (*flickerDetectArray)(void* buffer);
    int (*flickerExit)();
    int (*flickerVersion)(char* buffer);
    int (*flickerLogFileInit)();
    int (*flickerLogFileExit)();
    int (*getCurFlickeringFreq)(void* buffer);
    int (*init_flicker_qor)(int debug_level, const char* chip_name);
    int (*detect_flicker_qor)();
    int (*deinit_flicker_qor)();

private:
    struct EventOut;

    struct ModeState;
    struct Switching;

    explicit HrmSensor_common(const InputDescriptor* adopted);

    // enable's work on the mode stack, with control_lock held.
    int request(int mode, int en);
    int writeEnable(int value);
    int finishEnable(int value, int capture, bool disabling);
    int writeEnable(int value, int shown_mode);
    void withdrawStopMarker(int value_before);
    int runModeOfStack() const;
    bool stackHolds(int mode) const;
    void restoreModeState(const ModeState& state, const Switching& done);
    int openHrmDevice();
    void bindFlickerLibrary();
    void bindMakerLibrary();
    bool loadVendorLibrary(const char* name, const char* vendor);
    void bindMaximEntryPoints();
    void bindAdiEntryPoint();
    void releaseFlickerLibrary();
    void readDebugLevel();

    bool hasParkedEvents() const;
    bool handleRecord(const input_event& record, EventOut& out, bool& sample_ended);
    void handleOtherRecord(const input_event& record, EventOut& out);
    void resynchronise(InputFrame::End end, int64_t record_us, EventOut& out);
    void emitOwedCompletions(EventOut& out);
    void sampleEnd(EventOut& out);
    bool emitModeEvents(int mode, int last_prox, EventOut& out);
    bool emitLedEvents(EventOut& out, bool ir, bool red, int64_t t);
    void fillRawPpg(int64_t t);
    void decodeAmbient();
    bool readFlickerSamples(int fd, unsigned char* buffer);
    void measureAdiFlicker(sensors_event_t& event);
    void measureMaximFlicker(sensors_event_t& event);
    void decodeProximity(int last, EventOut& out);
    void logSample(int mode);
};

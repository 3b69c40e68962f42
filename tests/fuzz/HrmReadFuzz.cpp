// The heart-rate driver's readEvents over any record sequence and any
// counts, in every mode (0 to 6, with any of the raw-PPG and LED requests
// below it), for every chip family, with and without a flicker library and
// debug capture, with the control side changing the mode between calls. A
// model of the decoder predicts every event (handle, type, values minus 1,
// the ambient and proximity rules, flush-complete records, parked events and
// their order and shared timestamps), every capture row and what the driver
// holds, and checks that a readable descriptor always brings progress.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "drivers/hrm/HrmSensor_common.h"
#include "tests/fuzz/DriverFeed.h"

namespace {

// Checks the heart-rate driver against a decoder model that is fed the same records and the same
// control changes. HrmRun sets up the chip, threshold, debug and flicker choices from the input,
// then the entry point mixes records, mode changes and reads until the bytes run out, and drains
// the rest. In a read, parked events go first and alone; otherwise the ring is filled if needed
// and each record passes through handle(), where a complete frame reaches sampleEnd() and the
// active mode decides what is emitted. Predicted events, log lines and capture rows are then
// compared with the driver's.
constexpr int kModes = 7;
// Indexed by mode. Modes 0 and 6 have no type of their own: 0 emits no sample, and 6 sends its
// values through the templates of modes 1, 4 and 5.
constexpr int kTypes[kModes] = {0, 0x10019, 0x10029, 0x1002C, 0x10023, 0x10024, 0};

// The chips' proximity thresholds, by chip code.
constexpr int kProxThresholds[] = {0,     2000,  10000, 2000,  10000, 10000,
                                   10000, 45000, 10000, 95000, 10000};

bool endsEvent(const input_event& event) {
    return event.type == EV_SYN || (event.type == EV_REL && event.code == 9);
}

// Goes through unsigned so that the smallest int32 value wraps to the largest instead of
// overflowing; 0 becomes -1.
int32_t minusOne(int32_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) - 1u);
}

int fakeFlickerCall() {
    return 0;
}
int fakeFlickerMeasure(void*) {
    return 0;
}

// One debug capture. The vectors of rows are compared with ==, which relies on the operator below.
struct SavedRow {
    std::vector<unsigned int> channels;
    int sum_ir;
    int sum_red;

    bool operator==(const SavedRow& other) const {
        return channels == other.channels && sum_ir == other.sum_ir && sum_red == other.sum_red;
    }
};

// Opens the driver's control fields to the harness, which sets them directly in place of a control
// thread, and keeps the capture rows in memory for comparison.
class HrmUnderTest : public HrmSensor_common {
public:
    explicit HrmUnderTest(int fd) : HrmSensor_common(InputDescriptor{fd}) {}

    using HrmSensor_common::active_mode;
    using HrmSensor_common::ambient_stop_pending;
    using HrmSensor_common::chip_type;
    using HrmSensor_common::debug_level;
    using HrmSensor_common::enabled_mode_mask;
    using HrmSensor_common::last_prox_value;
    using HrmSensor_common::prox_threshold;

    // A library whose measurement device refuses the sample request: the
    // measurement fails the way a real one can, after every precondition.
    void bindFailingFlicker() {
        // dlopen with a null name returns a handle for the running program, so the library counts
        // as open without any file. The request on /dev/null then fails with -1, which is the
        // error line ambient() expects.
        flicker_lib = dlopen(nullptr, RTLD_NOW);
        flickerInit = fakeFlickerCall;
        flickerExit = fakeFlickerCall;
        flickerDetectArray = fakeFlickerMeasure;
        getCurFlickeringFreq = fakeFlickerMeasure;
        hrm_dev_fd = open("/dev/null", O_RDONLY);
    }

    // Copies the eight channels because the pointer belongs to the caller and the rows are
    // compared only after readEvents returns.
    void saveChData(unsigned int* channels, int sum_ir, int sum_red) override {
        saved.push_back({std::vector<unsigned int>(channels, channels + 8), sum_ir, sum_red});
    }

    std::vector<SavedRow> saved;
};

class HrmRun {
public:
    explicit HrmRun(fuzz::Input& input) : feed(HRM_RING_RECORDS), hrm(feed.driverFd()) {
        // Handles are mode + 2, so modes 1 to 5 report as sensors 3 to 7, the same range that
        // handle() accepts in flush records.
        for (int mode = 1; mode <= 5; ++mode) {
            templates[mode].event.version = sizeof(sensors_event_t);
            templates[mode].event.sensor = mode + 2;
            templates[mode].event.type = kTypes[mode];
        }
        // The axis values are the module's, kept across drivers: known ones
        // first, decoded while no mode runs.
        for (uint16_t code = 0; code < 5; ++code) send({{}, EV_REL, code, 1});
        for (uint16_t code = 0; code < 8; ++code) send({{}, EV_ABS, code, 1});
        send({{}, EV_SYN, 0, 0});
        readEvents(1);
        readEvents(1);

        // Gives 1 to 10, all valid indexes into kProxThresholds. One choice in eight replaces the
        // chip's threshold with an arbitrary value, negative ones included.
        chip = 1 + input.below(10);
        hrm.chip_type = chip;
        prox_threshold = input.below(8) == 0 ? input.value<int32_t>() : kProxThresholds[chip];
        hrm.prox_threshold = prox_threshold;
        debug = input.flag();
        hrm.debug_level = debug ? 1 : 0;
        flicker = input.flag();
        if (flicker) hrm.bindFailingFlicker();
    }

    void send(const input_event& event) { feed.send(event); }
    void sendPart(const input_event& event, size_t bytes) { feed.sendPart(event, bytes); }

    // A whole sample as the kernel sends one.
    void sendSample(fuzz::Input& input) {
        // Takes 52 bytes of input for 13 values. Once the input is exhausted the values are 0,
        // which decode to -1.
        for (uint16_t code = 0; code < 5; ++code) send({{}, EV_REL, code, input.value<int32_t>()});
        for (uint16_t code = 0; code < 8; ++code) send({{}, EV_ABS, code, input.value<int32_t>()});
        send({{}, EV_SYN, 0, 0});
    }

    // What enable leaves for the decoder: the mode that runs and the modes
    // requested (raw PPG and the LEDs are the ones the decoder looks at).
    void setMode(int mode, uint32_t requested) {
        // Model and driver are changed together. Parked events are left alone here; the next read
        // drops them if the mode is 0 by then.
        active_mode = mode;
        mask = requested;
        hrm.active_mode = mode;
        hrm.enabled_mode_mask = requested;
    }
    // Nothing is sent at once: the request waits until sampleEnd() finishes a sample without
    // parking an LED event.
    void requestAmbientStop() {
        ambient_stop = true;
        hrm.ambient_stop_pending = 1;
    }
    void resetProximity() {
        // 0 is neither of the two proximity results (-1 and -3), so the next proximity sample is
        // reported even if it repeats the last one.
        last_prox = 0;
        hrm.last_prox_value = 0;
    }

    void readEvents(int count) {
        FUZZ_CHECK(hrm.hasPendingEvents() == (anyParked() || feed.holds(endsEvent)),
                   "hasPendingEvents wrong");
        std::vector<sensors_event_t> out = fuzz::outputFor(count);
        log.clear();
        errors.clear();
        hrm.saved.clear();
        saved.clear();
        if (count < 1) {
            const int got = hrm.readEvents(out.data(), count);
            FUZZ_CHECK(got == 0 && fuzz::untouched(out[0]) &&
                           log.take(fuzz::format("HrmSensor_common::count is small(%d)", count)),
                       "count %d: result %d", count, got);
            return;
        }
        // Counts the output slots still free in this call; emit() lowers it and the parking rules
        // test it.
        room = count;
        // A call that delivers parked events decodes no records, even with room to spare. That
        // keeps the templates intact until their parked events are out.
        if (deliverParked()) {
            // Parked events of a mode switched off meanwhile are dropped.
            if (active_mode == 0) check.drop();
            check.check("HrmSensor_common", hrm.readEvents(out.data(), count), out.data());
            return;
        }
        const bool readable = feed.readable();
        if (!feed.holds(endsEvent)) {
            const ssize_t filled = feed.fill();
            if (filled <= 0) {
                const int fd = feed.driverFd();
                if (filled < 0) {
                    if (filled == -EINVAL) {
                        errors.push_back(fuzz::partialReadLine(feed.lostBytes()));
                        frame.noteLost();
                    } else {
                        errors.push_back(
                            "InputEventCircularReader::fill, failed to read event(-1)");
                    }
                    errors.push_back(fuzz::format(
                        "HrmSensor_common::readEvents, received partial events or failed "
                        "to read events (%d, %d)",
                        fd, static_cast<int>(filled)));
                } else {
                    errors.push_back(fuzz::format(
                        "HrmSensor_common::readEvents, received no events (%d, 0)", fd));
                }
                const int got = hrm.readEvents(out.data(), count);
                // A failed fill is passed on as the result, so -EINVAL comes back as -EINVAL and
                // not as 0.
                FUZZ_CHECK(got == filled, "fill %zd: result %d", filled, got);
                if (filled == 0)
                    FUZZ_CHECK(!readable, "a readable descriptor and a full ring, yet no progress");
                checkErrors();
                return;
            }
        }
        // Room is tested after each record, so every record starts with at least one free slot.
        // The first event of a record therefore needs no check; only further events of the same
        // record can be parked.
        while (!feed.ring.empty()) {
            const input_event event = feed.ring.front();
            feed.ring.pop_front();
            handle(event);
            if (room == 0) break;
        }
        check.check("HrmSensor_common", hrm.readEvents(out.data(), count), out.data());
        FUZZ_CHECK(hrm.saved == saved, "%zu capture rows, %zu owed", hrm.saved.size(),
                   saved.size());
        checkErrors();
    }

    void checkErrors() { fuzz::checkErrors("HrmSensor_common", log, errors); }

    void drain() {
        for (int calls = 0; anyParked() || feed.readable() || feed.holds(endsEvent); ++calls) {
            FUZZ_CHECK(calls < 1000, "records never delivered");
            readEvents(8);
        }
    }

private:
    // The latest event of a mode with its stamp. Values stay here between samples, and a parked
    // event is just a flag that points back to this entry.
    struct Template {
        sensors_event_t event{};
        int stamp = 0;
    };

    bool anyParked() const {
        for (int mode = 1; mode < kModes; ++mode)
            if (parked[mode]) return true;
        return false;
    }

    void emit(const sensors_event_t& event, int stamp) {
        check.expect(event, stamp);
        --room;
    }
    void emit(int mode) { emit(templates[mode].event, templates[mode].stamp); }

    // Delivers in ascending mode order and leaves the rest parked when room runs out. With modes 4
    // and 5 parked and count 1, mode 4 goes now and mode 5 in the next call.
    bool deliverParked() {
        bool delivered = false;
        for (int mode = 1; mode < kModes; ++mode) {
            if (!parked[mode]) continue;
            if (room == 0) break;
            parked[mode] = false;
            emit(mode);
            delivered = true;
        }
        return delivered;
    }

    void handle(const input_event& event) {
        if (event.type == EV_SYN) {
            // end() is called for every sync, whatever the mode, so that the frame state follows
            // the stream. Only a kSample result produces events.
            const InputFrame::End end = frame.end(event.code);
            if (end == InputFrame::End::kSample) sampleEnd();
            // The channels are read back after an overflow; a pipe has none
            // to give, which the driver says once.
            if (end == InputFrame::End::kResync && !readback_failure_said) {
                readback_failure_said = true;
                errors.push_back(
                    "HrmSensor_common::readEvents, channels not read back after a drop");
            }
        } else if (event.type == EV_REL && event.code <= 4) {
            rel[event.code] = minusOne(event.value);
            frame.noteValue();
        } else if (event.type == EV_REL && event.code == 9) {
            // Noted before the handle is checked, so a flush record with an invalid handle still
            // counts for the frame. The value is used as it is, without the minus 1 of the data
            // records.
            frame.noteFlush();
            if (event.value >= 3 && event.value <= 7)
                emit(fuzz::flushComplete(event.value), 0);
            else
                errors.push_back(
                    fuzz::format("HrmSensor_common::invalid value(handle:%d)", event.value));
        } else if (event.type == EV_REL) {
            errors.push_back(
                fuzz::format("HrmSensor_common::unknown event (type=2, code=%d)", event.code));
        } else if (event.type == EV_ABS && event.code <= 7) {
            abs[event.code] = minusOne(event.value);
            frame.noteValue();
        } else if (event.type == EV_ABS) {
            // The line prints the record's value although it was the code that was out of range;
            // the model has to match that text.
            errors.push_back(
                fuzz::format("HrmSensor_common::invalid value(handle:%d)", event.value));
        } else {
            errors.push_back(fuzz::format("HrmSensor_common: unknown event (type=%d, code=%d)",
                                          event.type, event.code));
        }
    }

    void fillRaw(int stamp) {
        Template& raw = templates[1];
        for (int i = 0; i < 5; ++i) raw.event.data[i] = static_cast<float>(rel[i]);
        raw.stamp = stamp;
    }

    // False when an event found no room and was parked.
    bool leds(bool ir, bool red, int stamp) {
        // Both templates are filled before anything is emitted, so an event that gets parked
        // already has its value and stamp.
        if (ir) {
            templates[4].event.data[0] = static_cast<float>(rel[0]);
            templates[4].stamp = stamp;
        }
        if (red) {
            templates[5].event.data[0] = static_cast<float>(rel[1]);
            templates[5].stamp = stamp;
        }
        if (ir) {
            if (room == 0) {
                // When IR finds no room, RED is parked with it if requested. Mode 4 comes before
                // mode 5 in deliverParked(), so the order is kept.
                parked[4] = true;
                parked[5] = red;
                return false;
            }
            emit(4);
        }
        if (red) {
            if (room == 0) {
                parked[5] = true;
                return false;
            }
            emit(5);
        }
        return true;
    }

    void ambient() {
        sensors_event_t& event = templates[2].event;
        event.data[0] = static_cast<float>(rel[0]);
        event.data[1] = 0.0f;
        const int status = rel[1];
        const bool adi = chip == 9;
        if (adi) {
            // Compared as unsigned: 8499 is used as it is, while 8500 and any negative value
            // switch to channel 3. A channel 3 of -1 becomes about 4.29e9, not -1.0.
            const uint32_t ir = static_cast<uint32_t>(abs[7]);
            event.data[0] = static_cast<float>(ir < 8500 ? ir : static_cast<uint32_t>(abs[3]));
            event.data[1] = static_cast<float>(status);
        }
        // Only chips 4 to 9 treat the second value as a status; for the others just the first
        // value is reported and data[1] stays 0.
        if (adi || (chip >= 4 && chip <= 8)) {
            if (status == -5 || status == -4) {
                event.data[0] = -2.0f;
                event.data[1] = static_cast<float>(status);
                errors.push_back(status == -5 ? "HrmSensor_common:: F_ERR_I2C"
                                              : "HrmSensor_common:: F_ERR_PWELL");
            } else if (status == -2) {
                // No measurement succeeds here: the status stays for the
                // Analog Devices chip, 0 for a Maxim chip.
                event.data[0] = -1.0f;
                if (flicker)
                    errors.push_back("HrmSensor_common::ioctl error(-1)");
                else if (adi)
                    errors.push_back("HrmSensor_common::flicker lib open fail");
            }
        }
        templates[2].stamp = check.newStamp();
        emit(2);
    }

    void sampleEnd() {
        switch (active_mode) {
            case 1: {
                if (debug) {
                    // Negative channel values turn into large unsigned ones, -1 into 4294967295.
                    // The row is owed even if the LED events of this sample are parked.
                    std::vector<unsigned int> channels(abs, abs + 8);
                    saved.push_back({channels, rel[0], rel[1]});
                }
                // One stamp serves the raw event and both LED events, since they come from the
                // same sample.
                const int stamp = check.newStamp();
                fillRaw(stamp);
                emit(1);
                // Returning here skips the ambient stop below, which stays requested until a later
                // sample.
                if (!leds(mask & 0x10, mask & 0x20, stamp)) return;
                break;
            }
            case 2:
                ambient();
                break;
            case 3: {
                // With a threshold of 2000, a decoded value of 2000 gives -1 and 1999 gives -3.
                const float value = rel[0] >= prox_threshold ? -1.0f : -3.0f;
                templates[3].event.data[0] = value;
                templates[3].stamp = check.newStamp();
                // Only a change is reported. The template and its stamp are updated either way.
                if (value != static_cast<float>(last_prox)) {
                    emit(3);
                    last_prox = static_cast<int>(value);
                }
                break;
            }
            case 4:
            case 5:
                templates[active_mode].event.data[0] =
                    static_cast<float>(rel[active_mode == 4 ? 0 : 1]);
                templates[active_mode].stamp = check.newStamp();
                emit(active_mode);
                break;
            case 6: {
                const int stamp = check.newStamp();
                // Here the LEDs always go out and raw PPG needs its request bit, the reverse of
                // mode 1. No capture row is owed in this mode.
                if (mask & 0x02) {
                    fillRaw(stamp);
                    emit(1);
                }
                if (!leds(true, true, stamp)) return;
                break;
            }
            default:
                break;
        }
        // Reached in mode 0 too. The stop event follows the sample's own events and takes a new
        // stamp; in mode 2 with count 1 the sample uses the only slot and the stop is parked.
        if (ambient_stop) {
            ambient_stop = false;
            templates[2].event.data[0] = -2.0f;
            templates[2].event.data[1] = -3.0f;
            templates[2].stamp = check.newStamp();
            if (room == 0) {
                parked[2] = true;
                return;
            }
            emit(2);
        }
    }

    // log comes first so that it receives lines from the driver's construction on and outlives it;
    // feed precedes hrm, which is built on its descriptor.
    fuzz::LogRecorder log;
    fuzz::RecordFeed feed;
    HrmUnderTest hrm;
    fuzz::EventCheck check;
    std::vector<SavedRow> saved;
    std::vector<std::string> errors;
    bool readback_failure_said = false;

    int chip = 10;
    int prox_threshold = 0;
    bool debug = false;
    bool flicker = false;
    int active_mode = 0;
    uint32_t mask = 0;
    bool ambient_stop = false;
    int last_prox = 0;
    // Decoded axis values persist across frames, so a sample that brings only some axes reuses the
    // earlier values of the others.
    int32_t rel[5] = {};
    int32_t abs[8] = {};
    Template templates[kModes];
    bool parked[kModes] = {};
    InputFrame frame;
    int room = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    HrmRun run(input);
    run.setMode(input.below(7),
                (input.flag() ? 0x02 : 0) | (input.flag() ? 0x10 : 0) | (input.flag() ? 0x20 : 0));
    while (!input.empty()) {
        switch (input.below(12)) {
            case 0:
            case 1:
                run.readEvents(fuzz::count(input));
                break;
            case 2: {
                const int mode = input.below(7);
                const uint8_t requested = input.byte();
                // Three bits of one byte select the requests: 5 asks for raw PPG (0x02) and the
                // second LED (0x20).
                run.setMode(mode, (requested & 1 ? 0x02 : 0) | (requested & 2 ? 0x10 : 0) |
                                      (requested & 4 ? 0x20 : 0));
                break;
            }
            case 3:
                run.requestAmbientStop();
                break;
            case 4:
                run.resetProximity();
                break;
            case 5:
                run.sendSample(input);
                break;
            case 11:
                run.sendPart(fuzz::record(input), 1 + input.below(sizeof(input_event) - 1));
                break;
            default:
                run.send(fuzz::record(input));
                break;
        }
    }
    run.drain();
    return 0;
}

// The control entry points, reached as the sensor service reaches them:
// through HMI's open method and the device record's callbacks, with
// arbitrary handles, flags, periods and enable values, on the simulated
// phone. Every result, every write to the kernel's control files and every
// wake byte is checked against a model of the routing, the heart-rate mode
// stack and the grip switch.
#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <hardware/sensors.h>

#include "hal/sensors_poll_context.h"
#include "sim/Phone.h"
#include "tests/fuzz/FuzzSupport.h"

// The descriptor the sensor service finds by name, linked in here.
extern struct sensors_module_t HAL_MODULE_INFO_SYM;

namespace {

constexpr int kStackSize = 10;

std::string written(const std::string& text) {
    return text + std::string(1, '\0');
}

// The mode the device must run for a stack of requested modes.
int runMode(const std::vector<int>& stack) {
    if (stack.empty()) return 0;
    const int top = stack.back();
    if (top == 4 || top == 5) {
        for (size_t i = 0; i + 1 < stack.size(); ++i)
            if (stack[i] == 9 - top) return 6;
    }
    return top;
}

// The heart-rate driver's requests as they must turn out: which are refused,
// and the mode the device runs afterwards.
struct ModeStackModel {
    std::vector<int> stack;

    // The expected result of enable(mode + 2, on); eol is getEolStatus's.
    int enable(int mode, bool on, int eol) {
        if (on) {
            if (!stack.empty() && stack.back() == 1 && (mode == 2 || mode == 3)) return -1;
            if (mode != 1 && eol == 1) return -1;
            if (stack.size() < kStackSize) stack.push_back(mode);
            return 0;
        }
        if (stack.empty()) return 0;
        if (stack.back() == mode) {
            stack.pop_back();
            return 0;
        }
        for (size_t i = 0; i < stack.size(); ++i) {
            if (stack[i] == mode) {
                stack.erase(stack.begin() + static_cast<long>(i));
                break;
            }
        }
        return 0;
    }
};

// eol_test contents and what getEolStatus makes of them ("%2s", then "0" or
// "1"); null removes the file.
struct EolCase {
    const char* content;
    int status;
};
constexpr EolCase kEolCases[] = {
    {"0\n", 0}, {"1\n", 1}, {" 1", 1},  {"10\n", -1},
    {"", -1},   {"01", -1}, {"1 0", 1}, {nullptr, -1},
};

class ControlRun {
public:
    explicit ControlRun(sim::Phone& phone) : phone(phone) {
        // What an earlier run's close wrote is not this run's.
        phone.settle();
        for (const std::string& path : watched()) phone.clearWrites(path);
        setEol(kEolCases[0]);
        hw_device_t* common = nullptr;
        const int opened = HAL_MODULE_INFO_SYM.common.methods->open(&HAL_MODULE_INFO_SYM.common,
                                                                    SENSORS_HARDWARE_POLL, &common);
        FUZZ_CHECK(opened == 0 && common != nullptr, "open returned %d", opened);
        device = reinterpret_cast<sensors_poll_device_1*>(common);
        wake_fd = reinterpret_cast<sensors_poll_context_t*>(device)->wakeReadFd();
    }
    // Every call checked the files it had to write; none wrote another.
    ~ControlRun() {
        checkNoOtherWrites();
        device->common.close(&device->common);
    }

    // Rewritten only when it changes: a write to the sandbox is slow, and
    // the phone lives across runs.
    void setEol(const EolCase& eol) {
        static const EolCase* current = nullptr;
        if (current != &eol) {
            if (eol.content == nullptr)
                phone.testbed().remove(kernel::path::kEolTest);
            else
                phone.testbed().writeFile(kernel::path::kEolTest, eol.content);
            current = &eol;
        }
        eol_status = eol.status;
    }

    void activate(int handle, int enabled) {
        const int got =
            device->activate(reinterpret_cast<sensors_poll_device_t*>(device), handle, enabled);
        int expected = -EINVAL;
        if (handle >= 3 && handle <= 7) {
            const int before = runMode(hrm.stack);
            expected = hrm.enable(handle - 2, enabled != 0, eol_status);
            checkEnableWrites(sim::Phone::kHrmNumber, before, runMode(hrm.stack), "heart-rate");
        } else if (handle == 11) {
            const int value = enabled != 0 ? 1 : 0;
            expected = 0;
            checkEnableWrites(sim::Phone::kGripNumber, grip_enabled, value, "grip");
            grip_enabled = value;
        }
        FUZZ_CHECK(got == expected, "activate(%d, %d) returned %d, expected %d", handle, enabled,
                   got, expected);
        const int wakes = wakeBytes();
        FUZZ_CHECK(wakes == (enabled != 0 && got == 0 ? 1 : 0),
                   "activate(%d, %d) sent %d wake bytes", handle, enabled, wakes);
    }

    void setDelay(int handle, int64_t ns) {
        const int got =
            device->setDelay(reinterpret_cast<sensors_poll_device_t*>(device), handle, ns);
        expectDelay(handle, ns, got, true);
    }

    void batch(int handle, int flags, int64_t period_ns, int64_t timeout) {
        log.clear();
        const int got = device->batch(device, handle, flags, period_ns, timeout);
        const bool routed = handle_to_driver(handle) >= 0;
        if (routed && timeout != 0) {
            FUZZ_CHECK(got == -EINVAL && log.take("SensorBase::batch return -EINVAL"),
                       "batch with latency %lld returned %d", static_cast<long long>(timeout), got);
            return;
        }
        // The period reaches setDelay unless it is 0 or a dry run; batch
        // itself reports success whatever setDelay did.
        expectDelay(handle, period_ns, got, period_ns != 0 && (flags & SENSORS_BATCH_DRY_RUN) == 0);
    }

    void flush(int handle) {
        const int got = device->flush(device, handle);
        std::vector<std::string> expected_hrm, expected_grip;
        int expected = -EINVAL;
        if (handle_to_driver(handle) == DRIVER_HRM) {
            expected = handle >= 3 && handle <= 7 ? 0 : -1;
            if (expected == 0) expected_hrm.push_back(written(std::to_string(handle)));
        } else if (handle == 11) {
            expected = 0;
            expected_grip.push_back(written("11"));
        }
        FUZZ_CHECK(got == expected, "flush(%d) returned %d, expected %d", handle, got, expected);
        FUZZ_CHECK(takeWrites(kernel::path::kHrmFlush) == expected_hrm,
                   "flush(%d): wrong hrm_flush writes", handle);
        FUZZ_CHECK(takeWrites(kernel::path::kGripFlush) == expected_grip,
                   "flush(%d): wrong grip_flush writes", handle);
    }

private:
    static std::vector<std::string> watched() {
        return {sim::Phone::enablePath(sim::Phone::kHrmNumber),
                sim::Phone::enablePath(sim::Phone::kGripNumber),
                sim::Phone::pollDelayPath(sim::Phone::kHrmNumber),
                sim::Phone::pollDelayPath(sim::Phone::kGripNumber),
                kernel::path::kHrmFlush,
                kernel::path::kGripFlush,
                kernel::path::kSensorDevFlush};
    }

    std::vector<std::string> takeWrites(const std::string& path) {
        std::vector<std::string> writes = phone.writes(path);
        phone.clearWrites(path);
        return writes;
    }

    // A change of what runs writes the new mode last; each write before it
    // switches the device off first. Nothing changes, nothing need be written.
    void checkEnableWrites(int node, int before, int after, const char* driver) {
        const std::vector<std::string> writes = takeWrites(sim::Phone::enablePath(node));
        if (before != after)
            FUZZ_CHECK(!writes.empty(), "%s: %d to %d without a write", driver, before, after);
        for (size_t i = 0; i < writes.size(); ++i) {
            const std::string& expected =
                written(std::to_string(i + 1 == writes.size() ? after : 0));
            FUZZ_CHECK(writes[i] == expected, "%s: write %zu of %zu is \"%s\", running %d to %d",
                       driver, i, writes.size(), writes[i].c_str(), before, after);
        }
    }

    void expectDelay(int handle, int64_t ns, int got, bool writes_period) {
        const int driver = handle_to_driver(handle);
        FUZZ_CHECK(got == (driver < 0 ? -EINVAL : 0), "period %lld for handle %d: result %d",
                   static_cast<long long>(ns), handle, got);
        std::vector<std::string> expected_hrm, expected_grip;
        if (driver >= 0 && writes_period)
            (driver == DRIVER_HRM ? expected_hrm : expected_grip)
                .push_back(written(std::to_string(ns)));
        FUZZ_CHECK(takeWrites(sim::Phone::pollDelayPath(sim::Phone::kHrmNumber)) == expected_hrm,
                   "period %lld for handle %d: wrong heart-rate poll_delay writes",
                   static_cast<long long>(ns), handle);
        FUZZ_CHECK(takeWrites(sim::Phone::pollDelayPath(sim::Phone::kGripNumber)) == expected_grip,
                   "period %lld for handle %d: wrong grip poll_delay writes",
                   static_cast<long long>(ns), handle);
    }

    void checkNoOtherWrites() {
        for (const std::string& path : watched())
            FUZZ_CHECK(phone.writes(path).empty(), "unexpected write to %s", path.c_str());
    }

    int wakeBytes() {
        int bytes = 0;
        char byte;
        while (read(wake_fd, &byte, 1) == 1) {
            FUZZ_CHECK(byte == sensors_poll_context_t::WAKE_MESSAGE, "wake byte 0x%02x",
                       byte & 0xff);
            ++bytes;
        }
        return bytes;
    }

    sim::Phone& phone;
    fuzz::LogRecorder log;
    sensors_poll_device_1* device = nullptr;
    int wake_fd = -1;
    int eol_status = 0;
    ModeStackModel hrm;
    int grip_enabled = 0;
};

// Mostly handles around the routed range; now and then any 32-bit value.
int handle(fuzz::Input& input) {
    const uint8_t pick = input.byte();
    return pick < 240 ? pick % 14 - 1 : input.value<int32_t>();
}

int enableValue(fuzz::Input& input) {
    const uint8_t pick = input.byte();
    return pick < 128 ? 0 : pick < 240 ? 1 : input.value<int32_t>();
}

int64_t period(fuzz::Input& input) {
    switch (input.below(4)) {
        case 0:
            return 0;
        case 1:
            return 20000000;
        case 2:
            return input.value<int32_t>();
        default:
            return input.value<int64_t>();
    }
}

sim::Phone& phone() {
    static sim::PhoneConfig config = [] {
        sim::PhoneConfig c;
        // Answers would pile up on input devices that nobody reads here.
        c.kernel_answers = false;
        return c;
    }();
    static sim::Phone instance(config);
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    ControlRun run(phone());
    for (int calls = 0; calls < 64 && !input.empty(); ++calls) {
        switch (input.below(5)) {
            case 0: {
                const int h = handle(input);
                run.activate(h, enableValue(input));
                break;
            }
            case 1: {
                const int h = handle(input);
                run.setDelay(h, period(input));
                break;
            }
            case 2: {
                const int h = handle(input);
                const int flags = input.below(4);
                const int64_t period_ns = period(input);
                run.batch(h, flags, period_ns, input.below(4) == 0 ? input.value<int64_t>() : 0);
                break;
            }
            case 3:
                run.flush(handle(input));
                break;
            case 4:
                run.setEol(kEolCases[input.below(sizeof(kEolCases) / sizeof(kEolCases[0]))]);
                break;
        }
    }
    return 0;
}

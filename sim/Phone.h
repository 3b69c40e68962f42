// The simulated phone: the kernel side of the bio sensors (input devices,
// sensors-class files, control files and the kernel's answers to flushes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "InputDevice.h"
#include "InputRecording.h"
#include "MaxHrmDevice.h"
#include "Testbed.h"
#include "drivers/base/kernel_paths.h"

namespace sim {

struct PhoneConfig {
    // Content of hrm_sensor/name; empty leaves the file out.
    std::string chip = "MAX86907";
    bool hrm = true;
    bool grip = true;
    bool meta = true;
    // Whether writes to the flush files are answered on the input devices.
    bool kernel_answers = true;
    // "/dev/max_hrm", the flicker-sample device every PPG phone has.
    bool max_hrm = true;
};

class Phone {
public:
    // Node numbers of the three input devices.
    static constexpr int kHrmNumber = 1;
    static constexpr int kGripNumber = 2;
    static constexpr int kMetaNumber = 3;
    // What the kernel driver of each input device (kernel::input) declares,
    // as a recording's description has it: the PPG's five sample values and
    // its flush answer, and its eight channels; the grip's state and flush
    // answer, and the state axis its enable reads; the meta device's what
    // and handle. The readers' buffers are sized from it.
    static InputRecording declared(const std::string& name);

    explicit Phone(const PhoneConfig& config = PhoneConfig());
    ~Phone() { bed.stopKernel(); }

    Testbed& testbed() { return bed; }
    InputDevice& hrm() { return *hrm_device; }
    InputDevice& grip() { return *grip_device; }
    InputDevice& meta() { return *meta_device; }
    // The input device of that name (kernel::input); std::invalid_argument
    // for a name the phone has no device of.
    InputDevice& input(const std::string& name);
    // Null while the phone has no "/dev/max_hrm".
    MaxHrmDevice* maxHrm() { return max_hrm_device.get(); }
    // Adds "/dev/max_hrm" if it is missing, as a driver loaded late would.
    MaxHrmDevice& plugMaxHrm();

    // "/sys/class/input/eventN/device/enable" and ".../poll_delay".
    static std::string enablePath(int number);
    static std::string pollDelayPath(int number);

    // Whether a reader has left more than half of some device's buffer
    // unread: a sender that must not make the kernel drop anything waits
    // while it has.
    bool anyReaderBehind() const;

    std::vector<std::string> writes(const std::string& path) { return bed.writes(path); }
    void clearWrites(const std::string& path) { bed.clearWrites(path); }
    void settle() { bed.settle(); }

    // Adds an input device reached through the link directory under its
    // name, which declares what declared(name) gives.
    std::unique_ptr<InputDevice> addLinkedInput(const std::string& name, int number);

private:
    Testbed bed;
    std::unique_ptr<InputDevice> hrm_device;
    std::unique_ptr<InputDevice> grip_device;
    std::unique_ptr<InputDevice> meta_device;
    std::unique_ptr<MaxHrmDevice> max_hrm_device;
};

}  // namespace sim

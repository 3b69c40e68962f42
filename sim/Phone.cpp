/*
 * Builds a simulated sensor phone on a testbed: plain directories and files first, then the
 * configured input devices, then the flush files whose handlers reply on those devices. One
 * description per device name, from declared(), sizes each device that addLinkedInput() makes,
 * links and gives its control files. Lookup by name and the backlog check cover the three built-in
 * devices and skip those configured away.
 */
#include "Phone.h"

#include <limits.h>
#include <stdlib.h>

#include <stdexcept>

#include "drivers/base/kernel_paths.h"
#include "drivers/base/sensor_constants.h"

namespace sim {

namespace {

// atoi stops at the first character that is no digit, so "4\n" gives 4; empty or non-numeric bytes
// give 0.
int handleOf(const std::string& bytes) {
    return atoi(bytes.c_str());
}

// An attribute in the control directory of input device number.
std::string controlPath(int number, const char* attribute) {
    return std::string(kernel::path::kInputClass) + "event" + std::to_string(number) +
           kernel::path::kControlDir + attribute;
}

}  // namespace

std::string Phone::enablePath(int number) {
    return controlPath(number, kernel::path::kEnable);
}

std::string Phone::pollDelayPath(int number) {
    return controlPath(number, kernel::path::kPollDelay);
}

InputRecording Phone::declared(const std::string& name) {
    InputRecording description;
    if (name == kernel::input::kHrm) {
        // The codes are a set: one listed twice would count once in the size that addLinkedInput()
        // takes.
        description.codes[EV_REL] = {0, 1, 2, 3, 4, HRM_FLUSH_CODE};
        for (uint16_t code = 0; code < HRM_ABS_CHANNELS; ++code)
            description.axes[code].maximum = INT32_MAX;
    } else if (name == kernel::input::kGrip) {
        description.codes[EV_REL] = {GRIP_STATE_CODE, GRIP_FLUSH_CODE};
        description.axes[GRIP_STATE_AXIS].maximum = 1;
    } else if (name == kernel::input::kMeta) {
        description.codes[EV_REL] = {META_HANDLE_CODE, META_WHAT_CODE};
    } else {
        throw std::invalid_argument("the phone has no input device \"" + name + "\"");
    }
    return description;
}

std::unique_ptr<InputDevice> Phone::addLinkedInput(const std::string& name, int number) {
    // Throws for an unknown name before anything is created. Every other branch of declared()
    // fills EV_REL, so at() below finds it; the meta device has no axes and passes 0 as its first
    // one.
    const InputRecording description = declared(name);
    // The absolute axes are one run of codes, the first one's onwards.
    const Axes axes{static_cast<int>(description.codes.at(EV_REL).size()),
                    static_cast<int>(description.axes.size()),
                    description.axes.empty() ? 0 : description.axes.begin()->first};
    auto device = std::make_unique<InputDevice>(bed, name, number, axes);
    // The link leads to the input device's directory, which holds the
    // directory of its event node.
    bed.symlink("../../.." + device->sysfsDir().substr(4),
                std::string(kernel::path::kLinkDir) + name);
    bed.addControlFile(enablePath(number));
    bed.addControlFile(pollDelayPath(number));
    return device;
}

// Throws too for a device the configuration left out, and does not find one that a caller made
// with addLinkedInput() and owns itself.
InputDevice& Phone::input(const std::string& name) {
    for (const auto* device : {&hrm_device, &grip_device, &meta_device})
        if (*device && (*device)->name() == name) return **device;
    throw std::invalid_argument("the phone has no input device \"" + name + "\"");
}

bool Phone::anyReaderBehind() const {
    // Exactly half is not yet behind: with a buffer of 64 records, 32 unread pass and 33 count.
    for (const auto* device : {&hrm_device, &grip_device, &meta_device})
        if (*device && (*device)->unreadRecords() * 2 > (*device)->bufferSize()) return true;
    return false;
}

MaxHrmDevice& Phone::plugMaxHrm() {
    // A repeated call returns the same device, its frequency and request count kept.
    if (!max_hrm_device) max_hrm_device = std::make_unique<MaxHrmDevice>(bed);
    return *max_hrm_device;
}

Phone::Phone(const PhoneConfig& config) {
    // Must exist before addLinkedInput() puts its symlinks there.
    bed.makeDir(kernel::path::kLinkDir);
    bed.makeDir(std::string(kernel::path::kSensorClass) + kernel::input::kHrm);
    if (!config.chip.empty()) bed.writeFile(kernel::path::kHrmName, config.chip + "\n");
    bed.writeFile(kernel::path::kEolTest, "0\n");
    bed.writeFile(kernel::path::kHrmDebug, "0\n");
    bed.writeFile(kernel::path::kLedCurrent, "0000\n");

    if (config.hrm) hrm_device = addLinkedInput(kernel::input::kHrm, kHrmNumber);
    if (config.grip) grip_device = addLinkedInput(kernel::input::kGrip, kGripNumber);
    if (config.meta) meta_device = addLinkedInput(kernel::input::kMeta, kMetaNumber);
    // A missing node also costs a slot of umockdev's preload per failed open,
    // and a long suite of drivers would run out of them.
    if (config.max_hrm) plugMaxHrm();

    const bool answers = config.kernel_answers;
    // The handlers below hold these plain pointers, so the devices must outlive any handler call;
    // the destructor stops the kernel before the members go. A device left out is null: its flush
    // file still exists but gets no answer.
    InputDevice* hrm = hrm_device.get();
    InputDevice* grip = grip_device.get();
    InputDevice* meta = meta_device.get();
    bed.addControlFile(kernel::path::kHrmFlush, [answers, hrm](const std::string& bytes) {
        if (answers && hrm) hrm->send({{EV_REL, HRM_FLUSH_CODE, handleOf(bytes)}, {EV_SYN, 0, 0}});
    });
    // The written bytes do not matter here; the answer's value is 1.
    bed.addControlFile(kernel::path::kGripFlush, [answers, grip](const std::string&) {
        if (answers && grip) grip->send({{EV_REL, GRIP_FLUSH_CODE, 1}, {EV_SYN, 0, 0}});
    });
    // The handle goes out one higher: "4\n" is answered with 5, between the what record and the
    // sync that ends the frame.
    bed.addControlFile(kernel::path::kSensorDevFlush, [answers, meta](const std::string& bytes) {
        if (answers && meta)
            meta->send({{EV_REL, META_WHAT_CODE, 1},
                        {EV_REL, META_HANDLE_CODE, handleOf(bytes) + 1},
                        {EV_SYN, 0, 0}});
    });
}

}  // namespace sim

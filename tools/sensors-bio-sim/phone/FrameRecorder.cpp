/*
 * Builds one recording per input device from the frames it was sent. keep takes a device's
 * description at its first frame and stores that frame and those after it, while dropped collects
 * the numbers of lost ones. At the end, recordings joins both with the delivered counts to decide
 * where each device's recording stops.
 */
#include "tools/sensors-bio-sim/phone/FrameRecorder.h"

#include <stdint.h>

#include "drivers/base/kernel_paths.h"
#include "drivers/base/sensor_constants.h"
#include "sim/Phone.h"

namespace simulator {

void FrameRecorder::keep(const sim::InputDevice& from, const std::vector<sim::Event>& frame,
                         uint64_t number, int64_t now, const std::vector<int>& served) {
    sim::InputRecording& description = described[from.name()];
    if (description.device_name.empty()) {
        description = sim::Phone::declared(from.name());
        description.device_name = from.name();
        description.node = from.devPath();
        // Copied at the grip's first frame only, so setGripStart has to come before it.
        if (from.name() == kernel::input::kGrip)
            description.axes[GRIP_STATE_AXIS].value = grip_start;
    }
    frames_kept[from.name()].push_back({number, served, {static_cast<double>(now) / 1e9, frame}});
}

void FrameRecorder::dropped(const sim::InputDevice& from, uint64_t number) {
    frames_dropped[from.name()].insert(number);
}

std::vector<sim::InputRecording> FrameRecorder::recordings(const std::map<int, long>& delivered,
                                                           const SampleWrites& writes) const {
    // Samples that no frame wrote (the grip's state read at enabling) came
    // first; the rest came from the frames the kernel kept, in their order.
    std::map<int, long> from_frames;
    for (const auto& device : frames_kept) {
        for (const KeptFrame& frame : device.second) {
            for (int handle : frame.served) ++from_frames[handle];
        }
    }
    std::map<int, long> left;
    for (const auto& handle : from_frames) {
        const auto found = delivered.find(handle.first);
        const long came = found != delivered.end() ? found->second : 0;
        // How many of the frames' own samples came: with 10 writes, 9 of them from frames, and 6
        // delivered, 6 - (10 - 9) = 5.
        left[handle.first] = came - (static_cast<long>(writes.count(handle.first)) - handle.second);
    }
    static const std::set<uint64_t> kNoneDropped;
    std::vector<sim::InputRecording> out;
    for (const auto& entry : described) {
        const auto found = frames_dropped.find(entry.first);
        const std::set<uint64_t>& dropped =
            found != frames_dropped.end() ? found->second : kNoneDropped;
        sim::InputRecording recording = entry.second;
        for (const KeptFrame& kept : frames_kept.at(entry.first)) {
            // Skipped before left is touched, as its samples must not use up the count of those
            // that came.
            if (dropped.count(kept.number) > 0) continue;
            bool came = true;
            // The decrement stands first so that it runs for each handle. A count of 1 falls to 0
            // and passes; 0 falls to -1 and ends the recording.
            for (int handle : kept.served) came = --left[handle] >= 0 && came;
            if (!came) break;
            recording.frames.push_back(kept.frame);
        }
        if (!recording.frames.empty()) out.push_back(std::move(recording));
    }
    return out;
}

}  // namespace simulator

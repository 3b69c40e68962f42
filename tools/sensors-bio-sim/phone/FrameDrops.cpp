/*
 * Remembers, per device, the frames with samples that its buffer may still hold, so that a later
 * drop, reported by frame number alone, can be turned into broken sample writes.
 */
#include "tools/sensors-bio-sim/phone/FrameDrops.h"

namespace simulator {

void FrameDrops::sent(const sim::InputDevice& from, uint64_t number, int64_t now,
                      std::vector<int> handles) {
    std::map<uint64_t, SentSample>& frames = droppable[from.name()];
    // The buffer holds fewer frames than records, and only what it holds
    // can be dropped.
    while (!frames.empty() && frames.begin()->first + from.bufferSize() < number)
        frames.erase(frames.begin());
    if (!handles.empty()) frames[number] = {now, std::move(handles)};
}

void FrameDrops::dropped(const sim::InputDevice& from, uint64_t number) {
    std::map<uint64_t, SentSample>& frames = droppable[from.name()];
    const auto found = frames.find(number);
    // Not found: the frame carried no sample or has left the window, so it isn't counted.
    if (found == frames.end()) return;
    ++samples_dropped[from.name()];
    for (int handle : found->second.handles) writes.broken(handle, found->second.time_ns);
    // Forgotten now, so a second report of the same number changes nothing.
    frames.erase(found);
}

uint64_t FrameDrops::samplesDropped(const std::string& device) const {
    const auto found = samples_dropped.find(device);
    return found != samples_dropped.end() ? found->second : 0;
}

}  // namespace simulator

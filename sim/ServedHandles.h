// Which of the module's sensors a frame the phone's kernel sends serves:
// the handles the module makes an event of from its samples. The PPG's
// frames serve by the mode the module last wrote to its enable file and the
// sensors enabled beside it; the grip's state frames serve the grip while
// it is enabled. What the simulator pairs the module's events with.
#pragma once

#include <stdint.h>

#include <set>
#include <vector>

#include "sim/InputDevice.h"

namespace sim {

class HrmServedHandles {
public:
    explicit HrmServedHandles(int32_t prox_threshold) : prox_threshold(prox_threshold) {}

    // The module wrote mode to the PPG's enable file.
    void enable(int mode);
    int mode() const { return current_mode; }

    // Whether a frame carries a sample: one of the five sums or an axis.
    static bool carriesSample(const std::vector<Event>& frame);
    // The handles a frame that carries a sample serves, enabled being the
    // sensors the service has enabled. The proximity detector reports only
    // when the level changes sides of the threshold.
    std::vector<int> served(const std::vector<Event>& frame, const std::set<int>& enabled);
    // The proximity level of the last frame with a sample.
    int32_t level() const { return last_level; }

private:
    // What the module last made of a proximity level.
    enum ProxState { kNoProxReport, kNear, kFar };

    const int32_t prox_threshold;
    int current_mode = 0;
    int32_t last_level = 0;  // the module keeps each axis value between frames
    ProxState last_prox_state = kNoProxReport;
};

// The grip's handle for a frame that carries its state, while enabled.
std::vector<int> gripServedHandles(const std::vector<Event>& frame, bool enabled);

}  // namespace sim

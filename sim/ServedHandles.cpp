/*
 * Maps a frame to the handles that should report for it, following the state the module keeps
 * between frames. The mode picks the branch, the enabled set adds the optional handles, and the
 * proximity branch compares with the side it last reported. Frames must be passed in order and
 * once each, since serving a proximity frame changes what the next one yields.
 */
#include "sim/ServedHandles.h"

#include "drivers/base/sensor_constants.h"

namespace sim {

void HrmServedHandles::enable(int mode) {
    // The decoder forgets its last proximity report when the mode is enabled.
    if (mode == MODE_PROX) last_prox_state = kNoProxReport;
    current_mode = mode;
}

bool HrmServedHandles::carriesSample(const std::vector<Event>& frame) {
    for (const Event& event : frame) {
        if (event.type == EV_REL && event.code < HRM_REL_VALUES) return true;
        if (event.type == EV_ABS) return true;
    }
    return false;
}

std::vector<int> HrmServedHandles::served(const std::vector<Event>& frame,
                                          const std::set<int>& enabled) {
    // Code 0 carries the level plus one, so a value of 1 is level 0; a frame without it leaves the
    // earlier level standing.
    for (const Event& event : frame) {
        if (event.type == EV_REL && event.code == 0) last_level = event.value - 1;
    }
    const auto with = [&enabled](int handle) { return enabled.count(handle) > 0; };
    std::vector<int> served;
    switch (current_mode) {
        case MODE_HRM:
            served.push_back(HANDLE_BIO);
            if (with(HANDLE_HRM_LED_IR)) served.push_back(HANDLE_HRM_LED_IR);
            if (with(HANDLE_HRM_LED_RED)) served.push_back(HANDLE_HRM_LED_RED);
            break;
        case MODE_AMBIENT:
            served.push_back(HANDLE_BIO_ALC);
            break;
        case MODE_PROX: {
            // The threshold itself counts as near. After an enable the first frame reports
            // whichever side it is on; with a threshold of 100, levels 120, 130 and 90 report at
            // the first and third.
            const ProxState state = last_level >= prox_threshold ? kNear : kFar;
            if (state != last_prox_state) served.push_back(HANDLE_REAR_PROX_DETECT);
            last_prox_state = state;
            break;
        }
        case MODE_LED_IR:
            served.push_back(HANDLE_HRM_LED_IR);
            break;
        case MODE_LED_RED:
            served.push_back(HANDLE_HRM_LED_RED);
            break;
        case MODE_LED_IR_RED:
            if (with(HANDLE_BIO)) served.push_back(HANDLE_BIO);
            served.push_back(HANDLE_HRM_LED_IR);
            served.push_back(HANDLE_HRM_LED_RED);
            break;
        default:
            break;
    }
    return served;
}

std::vector<int> gripServedHandles(const std::vector<Event>& frame, bool enabled) {
    if (!enabled) return {};
    for (const Event& event : frame) {
        if (event.type == EV_REL && event.code == GRIP_STATE_CODE) return {HANDLE_GRIP};
    }
    return {};
}

}  // namespace sim

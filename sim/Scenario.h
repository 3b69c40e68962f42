// What happens around the simulated phone during a run, as a timeline of
// text lines "TIME WHAT [ARGUMENTS] [every SECONDS]", of six kinds:
//   0.5 heart-rate 90           the pulse, in beats per minute
//   1.5 finger off              the fingertip leaves the PPG window (on)
//   1.8 proximity near          something over the proximity window (far)
//   2.0 grip on                 a hand takes the phone (off)
//   3.0 light 800 flicker 120   the room light's level (lux) and flicker
//   4.0 light-error             one ambient sample reports a bus error
// TIME counts seconds from the start of the run; "every SECONDS" repeats the
// line that often. Where two lines set the same thing, the one that came
// last in time holds, and at the same time the later line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sim {

struct Conditions {
    double heart_rate_bpm = 72.0;
    // A fingertip on the PPG window: the pulse is in the sums.
    bool finger = true;
    // Something close to the proximity window; "finger" sets it too.
    bool near = false;
    double light_lux = 420.0;
    int flicker_hz = 100;
    bool grip = false;
    // Light errors that have happened so far.
    long light_errors = 0;
};

class Scenario {
public:
    // Lines are blank, a comment from '#', or a step. Bad lines fail it,
    // each named in *error on a line "NAME:N: expected ...", NAME being the
    // file's: the first 20, then how many more.
    static bool parse(std::istream& in, const std::string& name, Scenario* out, std::string* error);

    // The conditions `seconds` after the start, from those before any line.
    Conditions at(double seconds, const Conditions& start) const;
    // When its last step begins (a repeated one at its first time); 0
    // without steps.
    double lastStart() const {
        double last = 0.0;
        for (const Step& step : steps) last = step.seconds > last ? step.seconds : last;
        return last;
    }

    // The longest time and repeat a line may give, and the shortest repeat.
    static constexpr double kMaxSeconds = 86400.0;
    static constexpr double kMinRepeatSeconds = 0.01;

private:
    enum class What { kHeartRate, kFinger, kProximity, kGrip, kLight, kLightError };
    struct Step {
        double seconds;
        double every;  // 0: once
        What what;
        bool on;
        double number;   // bpm or lux
        int flicker_hz;  // -1: unchanged
    };
    // When the step last happened at or before `seconds`; false before its time.
    static bool lastTime(const Step& step, double seconds, double* when);

    std::vector<Step> steps;
};

}  // namespace sim

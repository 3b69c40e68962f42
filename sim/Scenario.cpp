/*
 * Turns timeline text into a list of steps and works out, for a given moment, the conditions those
 * steps add up to. Parsing fills a scenario of its own and hands it over only when no line was
 * bad, so the caller's object is untouched on failure. Evaluation keeps no state: each query walks
 * the whole list from the starting conditions, so times may be asked for in any order.
 */
#include "Scenario.h"

#include <math.h>

#include <sstream>

#include "TextInput.h"

namespace sim {

namespace {

// The bad lines shown; the rest are counted.
constexpr int kMaxBadLinesShown = 20;

// Both bounds are inclusive, and *out keeps its old value on failure.
bool number(const std::string& text, double low, double high, double* out) {
    double value = 0.0;
    if (!decimalFraction(text, &value) || value < low || value > high) return false;
    *out = value;
    return true;
}

// Writes *out even for a word that is neither, so only the result tells a valid false from a bad
// word.
bool onOff(const std::string& text, const char* on, const char* off, bool* out) {
    *out = text == on;
    return text == on || text == off;
}

}  // namespace

bool Scenario::parse(std::istream& in, const std::string& name, Scenario* out, std::string* error) {
    Scenario scenario;
    BoundedLines lines(in);
    error->clear();
    int bad_lines = 0;
    // Every bad line is read past, so that one run of the file names them all.
    const auto bad = [&](int line, const std::string& what) {
        // Counting goes on past the limit for the closing line: 23 bad lines give 20 messages and
        // "3 more bad lines".
        if (++bad_lines > kMaxBadLinesShown) return;
        if (!error->empty()) *error += '\n';
        *error += name + ":" + std::to_string(line) + ": expected " + what;
    };
    for (std::string line; lines.next(&line);) {
        const int n = lines.number();
        std::istringstream text(line.substr(0, line.find('#')));
        std::vector<std::string> words;
        for (std::string word; text >> word;) words.push_back(word);
        if (words.empty()) continue;
        Step step{0.0, 0.0, What::kLightError, false, 0.0, -1};
        if (!number(words[0], 0.0, kMaxSeconds, &step.seconds)) {
            bad(n, "a time in seconds from 0 to " + shownNumber(kMaxSeconds) + ", not " +
                       excerpt(words[0]));
            continue;
        }
        // The repeat is cut off the end first, so the argument counts below hold with and without
        // it: "4 light-error every 2" is left with no arguments.
        if (words.size() >= 2 && words[words.size() - 2] == "every") {
            if (!number(words.back(), kMinRepeatSeconds, kMaxSeconds, &step.every)) {
                bad(n, "seconds from " + shownNumber(kMinRepeatSeconds) + " to " +
                           shownNumber(kMaxSeconds) + " after every, not " + excerpt(words.back()));
                continue;
            }
            words.resize(words.size() - 2);
        }
        const std::string what = words.size() > 1 ? words[1] : "";
        // With a time alone this wraps round to a huge count, but what is then empty and the last
        // branch rejects the line without using it.
        const size_t arguments = words.size() - 2;
        bool good = false;
        const char* wanted = "";
        if (what == "heart-rate") {
            step.what = What::kHeartRate;
            wanted = "heart-rate BPM, from 30 to 220";
            good = arguments == 1 && number(words[2], 30.0, 220.0, &step.number);
        } else if (what == "finger" || what == "grip") {
            step.what = what == "finger" ? What::kFinger : What::kGrip;
            wanted = what == "finger" ? "finger on or finger off" : "grip on or grip off";
            good = arguments == 1 && onOff(words[2], "on", "off", &step.on);
        } else if (what == "proximity") {
            step.what = What::kProximity;
            wanted = "proximity near or proximity far";
            good = arguments == 1 && onOff(words[2], "near", "far", &step.on);
        } else if (what == "light") {
            step.what = What::kLight;
            wanted = "light LUX, from 0 to 350000, and maybe flicker HZ, a whole number to 511";
            double hz = 0.0;
            // The count is tested before words[3] and words[4] are read, as they may not exist. A
            // flicker of 120 passes; 59.5 differs from its floor and fails.
            good = (arguments == 1 || (arguments == 3 && words[3] == "flicker" &&
                                       number(words[4], 0.0, 511.0, &hz) && hz == floor(hz))) &&
                   number(words[2], 0.0, 350000.0, &step.number);
            if (arguments == 3) step.flicker_hz = static_cast<int>(hz);
        } else if (what == "light-error") {
            step.what = What::kLightError;
            wanted = "light-error alone";
            good = arguments == 0;
        } else {
            bad(n,
                "heart-rate, finger, proximity, grip, light or light-error after the time, not " +
                    excerpt(what));
            continue;
        }
        if (!good) {
            bad(n, std::string(wanted) + ": " + excerpt(line));
            continue;
        }
        scenario.steps.push_back(step);
    }
    if (bad_lines > kMaxBadLinesShown)
        *error += "\n" + name + ": " + std::to_string(bad_lines - kMaxBadLinesShown) +
                  " more bad line" + (bad_lines - kMaxBadLinesShown == 1 ? "" : "s");
    // An error from the line reader fails the parse even when each line it gave was good.
    if (!lines.error().empty())
        *error += (error->empty() ? "" : "\n") + name + ": " + lines.error();
    if (!error->empty()) return false;
    *out = std::move(scenario);
    return true;
}

// A repeat is counted from its first time: a step at 1.0 every 0.5, asked for at 2.3, gives 1.0 +
// floor(2.6) * 0.5 = 2.0.
bool Scenario::lastTime(const Step& step, double seconds, double* when) {
    if (seconds < step.seconds) return false;
    *when = step.every > 0
                ? step.seconds + floor((seconds - step.seconds) / step.every) * step.every
                : step.seconds;
    return true;
}

Conditions Scenario::at(double seconds, const Conditions& start) const {
    Conditions now = start;
    // The latest time each thing was set; a later line wins a tie.
    double heart_rate = -1, finger = -1, near = -1, grip = -1, light = -1, flicker = -1;
    // Refuses only a strictly older time. The start at -1 lies below the least time a line may
    // give, so the first setting of each thing takes effect.
    const auto later = [](double when, double* latest) {
        if (when < *latest) return false;
        *latest = when;
        return true;
    };
    for (const Step& step : steps) {
        double when = 0.0;
        if (!lastTime(step, seconds, &when)) continue;
        switch (step.what) {
            case What::kHeartRate:
                if (later(when, &heart_rate)) now.heart_rate_bpm = step.number;
                break;
            case What::kFinger:
                if (later(when, &finger)) now.finger = step.on;
                // Finger and proximity lines share this time, so whichever came last decides near.
                if (later(when, &near)) now.near = step.on;
                break;
            case What::kProximity:
                if (later(when, &near)) now.near = step.on;
                break;
            case What::kGrip:
                if (later(when, &grip)) now.grip = step.on;
                break;
            case What::kLight:
                if (later(when, &light)) now.light_lux = step.number;
                // Level and flicker keep separate times: "light 800" at 5 s leaves a flicker set
                // at 3 s in force.
                if (step.flicker_hz >= 0 && later(when, &flicker)) now.flicker_hz = step.flicker_hz;
                break;
            case What::kLightError:
                // Errors add up instead of replacing each other: a step at 4 every 2 has happened
                // at 4, 6 and 8 by 9 s, floor(5 / 2) + 1 = 3.
                now.light_errors +=
                    step.every > 0
                        ? static_cast<long>(floor((seconds - step.seconds) / step.every)) + 1
                        : 1;
                break;
        }
    }
    return now;
}

}  // namespace sim

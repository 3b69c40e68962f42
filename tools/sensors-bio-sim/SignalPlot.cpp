/*
 * Draws one run of the simulated phone as a standalone SVG page: four signal panels and a row of
 * flushes over a shared time axis. plotSvg gathers the run's figures in a PlotData and passes it
 * with one Page to the panel functions in turn. Page appends markup to a single string, so what is
 * drawn later lies on top of what came before. It also holds the current panel's place and value
 * range, so a panel function calls panel() first and range() before anything that maps values
 * through y(). Times arrive in nanoseconds and are drawn as seconds since the start.
 */
#include "SignalPlot.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>

#include "drivers/base/sensor_constants.h"
#include "tools/sensors-bio-sim/EventFormat.h"

namespace simulator {

namespace {

// Pixels. The plot area is 1200 - 110 - 30 = 1060 wide; the left margin holds the value labels.
constexpr double kWidth = 1200, kLeft = 110, kRight = 30, kTop = 70;
constexpr double kPanelHeight = 150, kPanelGap = 42, kFlushHeight = 70;
constexpr size_t kMostPoints = 2400;
// 50 ms, in the unit of the timestamps it is compared with.
constexpr int64_t kFlushGroupNs = 50000000;

struct Point {
    double t;  // seconds since the start
    double v;
};

// One decimal, for coordinates as well as for labels: a tenth of a pixel is fine enough and keeps
// long polylines short.
std::string num(double value) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// Quotes pass through unchanged, so the result suits the content of an element, not an attribute's
// value.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// Keeps the lowest and highest point of each bucket, so spikes survive.
std::vector<Point> thinned(const std::vector<Point>& points) {
    if (points.size() <= kMostPoints) return points;
    // Rounded up, and doubled because each bucket yields two points, so the result stays within
    // kMostPoints. 6000 points give buckets of 5, hence 1200 buckets and 2400 points; rounding
    // down could exceed the limit.
    const size_t per_bucket = (points.size() * 2 + kMostPoints - 1) / kMostPoints;
    std::vector<Point> out;
    for (size_t at = 0; at < points.size(); at += per_bucket) {
        // The last bucket may be shorter. It still has at least one point, so the iterators below
        // can be dereferenced; a lone point is simply written twice.
        const auto end = points.begin() + std::min(points.size(), at + per_bucket);
        const auto [low, high] = std::minmax_element(
            points.begin() + at, end, [](const Point& a, const Point& b) { return a.v < b.v; });
        // The two go out in time order, as otherwise the line would run backwards within a bucket.
        if (low->t <= high->t) {
            out.push_back(*low);
            out.push_back(*high);
        } else {
            out.push_back(*high);
            out.push_back(*low);
        }
    }
    return out;
}

// Collects the SVG text and maps seconds and values to pixels. The horizontal scale is fixed for
// the page, while the vertical one belongs to the current panel and changes with panel() and
// range().
class Page {
public:
    // The lower bound keeps x() from dividing by zero when a run ends at once.
    explicit Page(double seconds) : seconds(std::max(seconds, 0.1)) {}

    // Time 0 falls on 110 and the run's end on 1170; in a 10 s run, 5 s gives 110 + 0.5 * 1060 =
    // 640. Times outside the run are not clamped.
    double x(double t) const { return kLeft + t / seconds * (kWidth - kLeft - kRight); }

    // A panel from top with a title; y maps [low, high] into it.
    void panel(double top, double height, const std::string& title) {
        // Kept for the calls that follow, which place themselves relative to this panel until the
        // next one is opened. The value range is not reset here.
        panel_top = top;
        panel_height = height;
        svg += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(top) + "\" width=\"" +
               num(kWidth - kLeft - kRight) + "\" height=\"" + num(height) +
               "\" fill=\"none\" stroke=\"#999\"/>\n";
        text(kLeft, top - 8, title, "start", 15, "#222", "bold");
    }
    void range(double low_value, double high_value) {
        low = low_value;
        // A constant signal would make y() divide by zero, so it gets a span of 1: a steady 5 is
        // drawn over 5 to 6, along the bottom.
        high = high_value > low_value ? high_value : low_value + 1;
    }
    // Pixels grow downwards, so the value is subtracted. Six pixels stay free at both ends: in a
    // panel at 90 with height 150, low lands on 234 and high on 96.
    double y(double v) const {
        return panel_top + panel_height - 6 - (v - low) / (high - low) * (panel_height - 12);
    }
    void yLabels(const std::string& bottom, const std::string& top_label,
                 const std::string& color = "#444") {
        text(kLeft - 6, panel_top + panel_height - 4, bottom, "end", 12, color);
        text(kLeft - 6, panel_top + 14, top_label, "end", 12, color);
    }
    // With steps, each value is held until the next point instead of being joined by a slope,
    // which suits states and levels that are reported when they change.
    void polyline(const std::vector<Point>& points, const std::string& color, double width = 1.3,
                  bool steps = false) {
        if (points.empty()) return;
        std::string path;
        double last_y = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const double px = x(points[i].t), py = y(points[i].v);
            // The corner of the step: the new time at the old height, before the point itself.
            if (i > 0 && steps) path += " " + num(px) + "," + num(last_y);
            path += (i ? " " : "") + num(px) + "," + num(py);
            last_y = py;
        }
        // No later point means the last value still held, so the line runs on to the end of the
        // run.
        if (steps) path += " " + num(x(seconds)) + "," + num(last_y);
        svg += "<polyline fill=\"none\" stroke=\"" + color + "\" stroke-width=\"" + num(width) +
               "\" points=\"" + path + "\"/>\n";
    }
    void vline(double t, const std::string& color, const std::string& dash = "") {
        svg += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(panel_top) +
               "\" y2=\"" + num(panel_top + panel_height) + "\" stroke=\"" + color + "\"" +
               (dash.empty() ? "" : " stroke-dasharray=\"" + dash + "\"") + "/>\n";
    }
    // Takes a value, not a pixel, so the range must already be the one the line belongs to.
    void hline(double v, const std::string& color, const std::string& dash) {
        svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kWidth - kRight) + "\" y1=\"" +
               num(y(v)) + "\" y2=\"" + num(y(v)) + "\" stroke=\"" + color +
               "\" stroke-dasharray=\"" + dash + "\" stroke-width=\"1.5\"/>\n";
    }
    void band(double t0, double t1, const std::string& color) {
        // At least a pixel wide, so that a brief state stays visible: in a 60 s run, 20 ms would
        // cover only about 0.35 pixels. The inset of one pixel leaves the panel's frame uncovered.
        svg += "<rect x=\"" + num(x(t0)) + "\" y=\"" + num(panel_top + 1) + "\" width=\"" +
               num(std::max(1.0, x(t1) - x(t0))) + "\" height=\"" + num(panel_height - 2) +
               "\" fill=\"" + color + "\"/>\n";
    }
    // The height is a pixel position, unlike the time; callers with a value convert it through y()
    // first. Any shape other than up and down becomes a dot.
    void marker(double t, double py, const std::string& shape, const std::string& color) {
        const double px = x(t);
        if (shape == "up") {
            svg += "<path d=\"M" + num(px) + "," + num(py - 6) + " l5,9 h-10 z\" fill=\"" + color +
                   "\"/>\n";
        } else if (shape == "down") {
            svg += "<path d=\"M" + num(px) + "," + num(py + 6) + " l5,-9 h-10 z\" fill=\"" + color +
                   "\"/>\n";
        } else {
            svg += "<circle cx=\"" + num(px) + "\" cy=\"" + num(py) + "\" r=\"3.5\" fill=\"" +
                   color + "\"/>\n";
        }
    }
    // Takes pixels, with py as the baseline. Only the content is escaped; the other strings go
    // into attributes as they are.
    void text(double px, double py, const std::string& content, const std::string& anchor, int size,
              const std::string& color = "#222", const std::string& weight = "normal") {
        svg += "<text x=\"" + num(px) + "\" y=\"" + num(py) + "\" font-size=\"" +
               std::to_string(size) + "\" text-anchor=\"" + anchor + "\" fill=\"" + color +
               "\" font-weight=\"" + weight + "\">" + escaped(content) + "</text>\n";
    }
    void legend(double px, const std::string& label, const std::string& color) {
        // Sits above the frame, on the line of the title, so px has to clear the title's text.
        svg += "<rect x=\"" + num(px) + "\" y=\"" + num(panel_top - 19) +
               "\" width=\"14\" height=\"10\" fill=\"" + color + "\"/>\n";
        text(px + 18, panel_top - 10, label, "start", 12, "#333");
    }
    void inactive() {
        text((kLeft + kWidth - kRight) / 2, panel_top + panel_height / 2 + 5,
             "not active in this run", "middle", 14, "#999");
    }
    // Ticks and grid lines at a step that gives about ten ticks.
    void timeAxis(double bottom) {
        const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1800, 3600};
        double step = steps[0];
        // Takes the first step that gives at most 12 intervals: 7 s makes 14 at 0.5 but 7 at 1, so
        // the step is 1. The candidates must stay in ascending order. If none fits, the last one
        // remains.
        for (double candidate : steps) {
            step = candidate;
            if (seconds / candidate <= 12) break;
        }
        // The small allowance makes up for rounding in the repeated addition: three steps of 0.1
        // add up to slightly more than 0.3, which would drop the last tick of a 0.3 s run.
        for (double t = 0; t <= seconds + 1e-9; t += step) {
            svg += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(kTop) +
                   "\" y2=\"" + num(bottom) + "\" stroke=\"#e4e4e4\"/>\n";
            text(x(t), bottom + 16, num(t), "middle", 12, "#444");
        }
        text((kLeft + kWidth - kRight) / 2, bottom + 36, "time since the run began (s)", "middle",
             13);
    }

    std::string svg;
    const double seconds;

private:
    // The initial range is not empty, so y() is defined even before the first range().
    double panel_top = 0, panel_height = 0, low = 0, high = 1;
};

double since(int64_t ns, int64_t start_ns) {
    // Subtracts as integers before converting, since a double holds whole nanoseconds exactly only
    // up to 2^53, about 104 days.
    return static_cast<double>(ns - start_ns) / 1e9;
}

std::pair<double, double> extent(const std::vector<Point>& points) {
    // A usable range for a panel without points, so callers need no case of their own.
    if (points.empty()) return {0, 1};
    const auto [low, high] = std::minmax_element(
        points.begin(), points.end(), [](const Point& a, const Point& b) { return a.v < b.v; });
    return {low->v, high->v};
}

// What every panel draws from.
struct PlotData {
    const RunStatistics& statistics;
    // Held by value, so the pointers sensor() returns stay good for as long as this object lives.
    // The reference members instead rely on the caller's objects outliving it.
    const std::map<int, SensorRecord> sensors;
    const std::vector<ProximityReading>& proximity;
    int32_t prox_threshold;
    const RunSummary& summary;
    int64_t start_ns;

    // A sensor the service enabled, or nullptr.
    const SensorRecord* sensor(int handle) const {
        const auto found = sensors.find(handle);
        // A record without a name counts as absent too, and its panel is then shown as inactive.
        return found != sensors.end() && !found->second.name.empty() ? &found->second : nullptr;
    }
    double at(int64_t ns) const { return since(ns, start_ns); }
};

void header(Page& page, const PlotData& data, double height) {
    // Assigns rather than appends, so this must run before anything else is drawn.
    page.svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        num(kWidth) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
        num(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n" +
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    char title[160];
    snprintf(title, sizeof(title), "sensors-bio-sim: %.2f s of the module on the simulated phone",
             data.summary.seconds);
    page.text(kLeft, 30, title, "start", 19, "#111", "bold");
}

// Raw PPG: each trace scaled to the panel, since the LEDs' levels differ.
void ppgPanel(Page& page, const PlotData& data, double top) {
    const SensorRecord* ppg = data.sensor(HANDLE_BIO);
    std::string ppg_title = "Raw PPG (handle 3)";
    if (data.summary.heart_rate_bpm > 0) {
        char rate[96];
        snprintf(rate, sizeof(rate), "  heart rate %.1f bpm (%s)", data.summary.heart_rate_bpm,
                 data.summary.heart_rate_source.c_str());
        ppg_title += rate;
    }
    page.panel(top, kPanelHeight, ppg_title);
    if (ppg == nullptr || ppg->events.empty()) {
        page.inactive();
        return;
    }
    std::vector<Point> ir, red;
    for (const DeliveredEvent& event : ppg->events) {
        ir.push_back({data.at(event.timestamp_ns), event.values[0]});
        red.push_back({data.at(event.timestamp_ns), event.values[1]});
    }
    const std::vector<int64_t> beats =
        detectBeats(data.statistics.rawPpg(), data.summary.heart_rate_bpm);
    // Drawn ahead of the traces, so the dashed lines stay behind them.
    for (int64_t beat : beats) page.vline(data.at(beat), "#9ecae1", "3,3");
    // IR in the upper part of the panel, red in the lower, each to its own scale.
    const auto [red_low, red_high] = extent(red);
    // Stretching the range upwards pushes red down: values from 100 to 200 are drawn over 100 to
    // 280 and fill the lower 56% of the height. IR is stretched downwards by the same share, so
    // the two overlap only in a narrow strip in the middle.
    page.range(red_low, red_high + (red_high - red_low) * 0.8);
    page.polyline(thinned(red), "#d62728");
    page.yLabels(num(red_low), "", "#d62728");
    const auto [ir_low, ir_high] = extent(ir);
    page.range(ir_low - (ir_high - ir_low) * 0.8, ir_high);
    page.polyline(thinned(ir), "#6a3d9a");
    // Must come while the range is still that of IR, as the dots sit on its trace. The search
    // needs the samples in time order and uses the full list, not the thinned one. A beat after
    // the last sample gets no dot.
    for (int64_t beat : beats) {
        const double t = data.at(beat);
        const auto near = std::lower_bound(
            ir.begin(), ir.end(), t, [](const Point& p, double value) { return p.t < value; });
        if (near != ir.end()) page.marker(t, page.y(near->v), "dot", "#1f77b4");
    }
    page.yLabels("", num(ir_high), "#6a3d9a");
    page.legend(kWidth - kRight - 330, "IR sum", "#6a3d9a");
    page.legend(kWidth - kRight - 250, "red sum", "#d62728");
    page.legend(kWidth - kRight - 165, std::to_string(beats.size()) + " beats", "#1f77b4");
}

// Ambient light, with the flicker measurements and status codes marked.
void lightPanel(Page& page, const PlotData& data, double top) {
    page.panel(top, kPanelHeight, "Rear ambient light (handle 4)");
    const SensorRecord* light = data.sensor(HANDLE_BIO_ALC);
    if (light == nullptr) {
        page.inactive();
        return;
    }
    std::vector<Point> levels;
    std::vector<std::pair<double, std::string>> flicker, errors;
    for (const DeliveredEvent& event : light->events) {
        const double t = data.at(event.timestamp_ns);
        // The first value tells the kinds of event apart, and for the marked ones the second
        // carries the frequency or the error code. They are kept out of the levels, where the
        // marker values would distort the scale.
        if (event.values[0] == AMBIENT_FLICKER_MARKER) {
            flicker.push_back({t, num(event.values[1]) + " Hz"});
        } else if (event.values[0] == AMBIENT_STATUS_MARKER) {
            errors.push_back({t, event.values[1] == F_ERR_I2C     ? "I2C error"
                                 : event.values[1] == F_ERR_PWELL ? "photo well full"
                                                                  : "status"});
        } else {
            levels.push_back({t, event.values[0]});
        }
    }
    const auto [low, high] = extent(levels);
    page.range(low, high);
    page.polyline(thinned(levels), "#ff7f0e");
    page.yLabels(num(low), num(high), "#ff7f0e");
    // These marks sit at fixed heights, flicker near the top and errors near the bottom, because
    // they have no light level of their own.
    for (const auto& [t, label] : flicker) page.marker(t, top + 14, "down", "#2ca02c");
    for (const auto& [t, label] : errors) page.marker(t, top + kPanelHeight - 12, "up", "#d62728");
    for (int64_t stop : light->markers) page.vline(data.at(stop), "#333", "6,3");
    if (!flicker.empty())
        page.text(kLeft + 6, top + 30, "flicker " + flicker.back().second, "start", 12, "#2ca02c");
    page.legend(kWidth - kRight - 430, "light", "#ff7f0e");
    page.legend(kWidth - kRight - 360, std::to_string(flicker.size()) + " flicker", "#2ca02c");
    page.legend(kWidth - kRight - 260, std::to_string(errors.size()) + " errors", "#d62728");
    page.legend(kWidth - kRight - 160, std::to_string(light->markers.size()) + " stopped", "#333");
}

// Proximity: the kernel's level against the chip's threshold, near shaded.
void proximityPanel(Page& page, const PlotData& data, double top) {
    page.panel(top, kPanelHeight,
               "Rear proximity (handle 5): level against the threshold, near shaded");
    const SensorRecord* prox = data.sensor(HANDLE_REAR_PROX_DETECT);
    if (prox == nullptr) {
        page.inactive();
        return;
    }
    for (size_t i = 0; i < prox->events.size(); ++i) {
        if (prox->events[i].values[0] != PROX_NEAR) continue;
        const double t0 = data.at(prox->events[i].timestamp_ns);
        // Near lasts until the next event, whatever it reports, or to the end of the run: near at
        // 2 s and far at 3.5 s shade 2 to 3.5. The bands come before the trace so that they lie
        // behind it.
        const double t1 =
            i + 1 < prox->events.size() ? data.at(prox->events[i + 1].timestamp_ns) : page.seconds;
        page.band(t0, t1, "#c7e9c0");
    }
    std::vector<Point> levels;
    for (const ProximityReading& reading : data.proximity)
        levels.push_back({data.at(reading.time_ns), static_cast<double>(reading.level)});
    auto [low, high] = extent(levels);
    // The threshold is drawn into the range even if no level reaches it. Levels of 10 to 40 with a
    // threshold of 60 give 10 to 60, and the 5% added below makes the top 62.5, which keeps the
    // line off the upper edge.
    low = std::min(low, static_cast<double>(data.prox_threshold));
    high = std::max(high, static_cast<double>(data.prox_threshold));
    page.range(low, high + (high - low) * 0.05);
    page.polyline(thinned(levels), "#17becf", 1.3, true);
    page.hline(data.prox_threshold, "#d62728", "8,4");
    page.yLabels(num(low), num(high), "#17becf");
    page.legend(kWidth - kRight - 330, "level", "#17becf");
    page.legend(kWidth - kRight - 260, "threshold " + std::to_string(data.prox_threshold),
                "#d62728");
    page.legend(kWidth - kRight - 120, "near", "#c7e9c0");
}

// Grip: the state the module reported, gripped shaded.
void gripPanel(Page& page, const PlotData& data, double top) {
    page.panel(top, kPanelHeight, "Grip (handle 11)");
    const SensorRecord* grip = data.sensor(HANDLE_GRIP);
    if (grip == nullptr) {
        page.inactive();
        return;
    }
    std::vector<Point> states;
    for (size_t i = 0; i < grip->events.size(); ++i) {
        const double t = data.at(grip->events[i].timestamp_ns);
        states.push_back({t, grip->events[i].values[0]});
        if (grip->events[i].values[0] != 0) {
            const double t1 = i + 1 < grip->events.size()
                                  ? data.at(grip->events[i + 1].timestamp_ns)
                                  : page.seconds;
            page.band(t, t1, "#fdd0a2");
        }
    }
    // Fixed instead of taken from the events, so a state has the same height in each run, even
    // when only one state was reported.
    page.range(0, 5);
    page.polyline(states, "#8c564b", 2.0, true);
    page.yLabels("released", "gripped", "#8c564b");
    page.legend(kWidth - kRight - 200, "state", "#8c564b");
    page.legend(kWidth - kRight - 120, "gripped", "#fdd0a2");
}

// Calls close together share one marker, labelled with their handles.
void flushRow(Page& page, const PlotData& data, std::vector<std::pair<int64_t, int>> calls,
              double y, const char* shape, const std::string& color) {
    // Sorts its own copy, by time and then by handle; the grouping below relies on that order.
    std::sort(calls.begin(), calls.end());
    for (size_t i = 0; i < calls.size();) {
        std::string handles;
        size_t j = i;
        // Measured from the group's first call, not from the previous one: of calls at 0, 30 and
        // 60 ms the first two share a marker and the third starts a new one. The first call always
        // qualifies, so j moves past i and the outer loop ends.
        for (; j < calls.size() && calls[j].first - calls[i].first < kFlushGroupNs; ++j)
            handles += (handles.empty() ? "" : ",") + std::to_string(calls[j].second);
        const double t = data.at(calls[i].first);
        page.marker(t, y, shape, color);
        // Near the right edge the label goes to the marker's left.
        const bool at_edge = page.x(t) > kWidth - kRight - 60;
        page.text(page.x(t) + (at_edge ? -7 : 7), y + 4, handles, at_edge ? "end" : "start", 11,
                  color);
        i = j;
    }
}

// Flushes: requests above, completions below, each with its handle.
void flushPanel(Page& page, const PlotData& data, double top) {
    page.panel(top, kFlushHeight, "Flushes: requested (above) and completed (below)");
    std::vector<std::pair<int64_t, int>> requested, completed;
    for (const FlushCall& call : data.statistics.flushes())
        requested.push_back({call.requested_ns, call.handle});
    // Completions are stored per handle; they are flattened into pairs here so that flushRow can
    // merge different handles that arrived together.
    for (const auto& [handle, arrivals] : data.statistics.completions()) {
        for (int64_t arrival : arrivals) completed.push_back({arrival, handle});
    }
    flushRow(page, data, requested, top + 18, "down", "#1f77b4");
    flushRow(page, data, completed, top + kFlushHeight - 16, "up", "#2ca02c");
    page.yLabels("done", "asked");
}

}  // namespace

// Returns the complete document as text and writes no file. start_ns must come from the same clock
// as the timestamps in the statistics and the proximity readings, since it is subtracted from
// them.
std::string plotSvg(const RunStatistics& statistics, const std::vector<ProximityReading>& proximity,
                    int32_t prox_threshold, const RunSummary& summary, int64_t start_ns) {
    const PlotData data{statistics, statistics.sensors(), proximity, prox_threshold, summary,
                        start_ns};
    Page page(summary.seconds);
    // The lower edge of the flush panel: 70 + 20 + 4 * 192 + 70 = 928. The 4 must match the number
    // of panels in the loop below, or the axis and the page height no longer fit. The extra 50 in
    // the header's height leaves room for the tick labels and the axis title.
    const double bottom = kTop + 20 + 4 * (kPanelHeight + kPanelGap) + kFlushHeight;
    header(page, data, bottom + 50);
    // Before the panels, so the grid lines lie beneath the traces.
    page.timeAxis(bottom);
    double top = kTop + 20;
    // Top to bottom, at 90, 282, 474 and 666, which leaves top at 858 for the flushes.
    for (const auto panel : {ppgPanel, lightPanel, proximityPanel, gripPanel}) {
        panel(page, data, top);
        top += kPanelHeight + kPanelGap;
    }
    flushPanel(page, data, top);
    page.svg += "</svg>\n";
    return page.svg;
}

}  // namespace simulator

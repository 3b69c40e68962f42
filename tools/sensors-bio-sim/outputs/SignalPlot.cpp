/*
 * Draws a run as one SVG page: header lines, a panel for each enabled sensor of kPanels and a
 * flush panel, over one time axis. Page appends elements to a string and remembers the current
 * panel, value range and legend position, so a drawer calls panel() first, then range(), then
 * whatever maps values through y(). Later elements cover earlier ones, so shading is added before
 * the traces. plotSvg writes the header first to learn its depth, and puts the opening tag in
 * front once the page height is known.
 */
#include "tools/sensors-bio-sim/outputs/SignalPlot.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>

#include "drivers/base/sensor_constants.h"
#include "tools/sensors-bio-sim/outputs/EventFormat.h"

namespace simulator {

namespace {

// In SVG user units. The margins hold the tick labels and leave 1200 - 110 - 90 = 1000 units for
// the time range.
constexpr double kWidth = 1200, kLeft = 110, kRight = 90;
// Each panel has a title row and a legend row above it.
constexpr double kPanelHeight = 150, kPanelGap = 58, kFlushHeight = 90;
constexpr double kHeaderLine = 18;
// The most points one thinned polyline gets: more than two for each of the 1000 units across the
// plot.
constexpr size_t kMostPoints = 2400;
// 50 ms, measured from the first call of a group. In a 10 s run that is 5 units, half the width of
// a marker.
constexpr int64_t kFlushGroupNs = 50000000;

struct Point {
    double t;  // seconds since the start
    double v;
};

// A tenth of a unit is fine enough for coordinates, and one decimal is also enough for time ticks,
// whose smallest step is 0.1 s.
std::string num(double value) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// "1 beat", "2 beats".
std::string counted(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The width a text takes in DejaVu Sans, a little generously, so that
// labels placed by it never overlap.
double textWidth(const std::string& text, int size) {
    // Counts bytes, so a multi-byte UTF-8 character is taken as wider than it is. Ten characters
    // at size 12 give 74.4 units.
    return static_cast<double>(text.size()) * size * 0.62;
}

// Tick values at a 1-2-5 step that gives four to eight ticks over [low, high].
std::vector<double> ticks(double low, double high) {
    // An empty range counts as 1, which keeps log10 away from zero.
    const double span = high > low ? high - low : 1;
    // From 3 to 40 the span is 37 and 37 / 5 = 7.4, so the step starts at 1. Factors 1 and 2 would
    // give too many ticks; 5 gives 37 / 5 = 7.4, at most 8, and the ticks run 5, 10, ... 40.
    // Factor 10 fits in any case, since span / 5 is less than ten starting steps.
    double step = pow(10, floor(log10(span / 5)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (span / (step * factor) <= 8) {
            step *= factor;
            break;
        }
    }
    std::vector<double> values;
    // The slack keeps a tick that falls on high when the repeated additions end slightly above it.
    for (double v = ceil(low / step) * step; v <= high + step * 1e-9; v += step)
        values.push_back(v);
    return values;
}

// A tick's label, with the decimals its step needs.
std::string tickLabel(double value, double step) {
    // A step of 0.05 has -log10 of about 1.3 and gets 2 decimals. The 1e-9 stops a step a hair
    // below 0.1, as the difference of two ticks can be, from getting a second decimal.
    const int decimals = step < 1 ? static_cast<int>(ceil(-log10(step) - 1e-9)) : 0;
    char text[32];
    snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// Quotes stay as they are, because the result goes between tags and not into an attribute.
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
    // Rounded up, so that two points per bucket stay within kMostPoints: 10000 points give buckets
    // of 9, hence 1112 buckets and 2224 points.
    const size_t per_bucket = (points.size() * 2 + kMostPoints - 1) / kMostPoints;
    std::vector<Point> out;
    for (size_t at = 0; at < points.size(); at += per_bucket) {
        const auto end = points.begin() + std::min(points.size(), at + per_bucket);
        const auto [low, high] = std::minmax_element(
            points.begin() + at, end, [](const Point& a, const Point& b) { return a.v < b.v; });
        // Written in time order, or the line would run backwards within the bucket. In a flat
        // bucket minmax_element returns the first point as lowest and the last as highest, so both
        // its ends are kept.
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

// The stretches of a trace between its holes: a hole is more than `hole`
// seconds without a point, and is left blank rather than bridged.
std::vector<std::vector<Point>> stretches(const std::vector<Point>& points, double hole) {
    std::vector<std::vector<Point>> out;
    for (size_t i = 0; i < points.size(); ++i) {
        // The first point opens a stretch too, so back() has something to return. The points must
        // be in time order for the difference to mean a hole.
        if (i == 0 || points[i].t - points[i - 1].t > hole) out.emplace_back();
        out.back().push_back(points[i]);
    }
    return out;
}

// Three periods of a continuous sensor, in seconds.
double holeOf(const SensorRecord& sensor) {
    // A period of 10 ms gives 0.03 s. Without a period there is no rate to miss, and 1e9 seconds
    // in effect keeps the trace whole.
    return sensor.period_ns > 0 ? 3 * static_cast<double>(sensor.period_ns) / 1e9 : 1e9;
}

// A drawer with two value axes calls range() once for each, and y() follows the latest call;
// whatever belongs to the first axis must be drawn before the second call.
class Page {
public:
    // At least 0.1 s, so that x() never divides by zero for an empty run. Inside the initializer,
    // seconds is the parameter, not the member.
    explicit Page(double seconds) : seconds(std::max(seconds, 0.1)) {}

    // The middle of the run lands at 110 + 500 = 610. Times outside the run are not clamped here;
    // marker() does that for itself.
    double x(double t) const { return kLeft + t / seconds * (kWidth - kLeft - kRight); }

    // A panel from top with a title; y maps [low, high] into it. Its legend
    // items follow one another on the row below the title.
    void panel(double top, double height, const std::string& title) {
        // Starts the legend row afresh but leaves the value range of the panel before in force
        // until range() is called.
        panel_top = top;
        panel_height = height;
        legend_x = kLeft;
        svg += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(top) + "\" width=\"" +
               num(kWidth - kLeft - kRight) + "\" height=\"" + num(height) +
               "\" fill=\"none\" stroke=\"#999\"/>\n";
        text(kLeft, top - 26, title, "start", 15, "#222", "bold");
    }
    void range(double low_value, double high_value) {
        low = low_value;
        // A flat signal gets a range of 1, so y() does not divide by zero and the trace lies along
        // the bottom.
        high = high_value > low_value ? high_value : low_value + 1;
    }
    double y(double v) const {
        // SVG's y grows downwards, hence the subtraction. Six units stay free at each end: in a
        // panel 150 high, low lies 144 below the top and high 6 below it.
        return panel_top + panel_height - 6 - (v - low) / (high - low) * (panel_height - 12);
    }
    // Ticks of the current range on the left or right edge, in the unit the
    // legend names; the class lets a reader of the file find them.
    void valueAxis(bool left, const std::string& color, const std::string& kind) {
        const double edge = left ? kLeft : kWidth - kRight;
        const std::vector<double> values = ticks(low, high);
        // Recovers the step that ticks() chose, for the decimals of the labels. A lone tick is
        // labelled as if the step were 1.
        const double step = values.size() > 1 ? values[1] - values[0] : 1;
        for (double v : values) {
            svg += "<line x1=\"" + num(edge) + "\" x2=\"" + num(edge + (left ? -5 : 5)) +
                   "\" y1=\"" + num(y(v)) + "\" y2=\"" + num(y(v)) + "\" stroke=\"" + color +
                   "\"/>\n";
            text(edge + (left ? -8 : 8), y(v) + 4, tickLabel(v, step), left ? "end" : "start", 11,
                 color, "normal", "tick " + kind);
        }
    }
    // Words instead of ticks, placed at the panel's corners and not through y(), so they do not
    // depend on the range.
    void yLabels(const std::string& bottom, const std::string& top_label,
                 const std::string& color = "#444") {
        text(kLeft - 6, panel_top + panel_height - 4, bottom, "end", 12, color);
        text(kLeft - 6, panel_top + 14, top_label, "end", 12, color);
    }
    // A trace, one polyline per stretch between its holes (class "trace
    // KIND"); a step trace holds its last value to the end.
    void trace(const std::vector<Point>& points, double hole, const std::string& color,
               const std::string& kind) {
        // Holes are looked for in the full data: thinning first would spread the points and could
        // open gaps of its own.
        for (const std::vector<Point>& stretch : stretches(points, hole))
            polyline(thinned(stretch), color, 1.3, false, kind);
    }
    void polyline(const std::vector<Point>& points, const std::string& color, double width = 1.3,
                  bool steps = false, const std::string& kind = "") {
        if (points.empty()) return;
        std::string path;
        double last_y = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const double px = x(points[i].t), py = y(points[i].v);
            // A step goes across at the old height before it moves to the new one; without this
            // extra point the line would slope between events.
            if (i > 0 && steps) path += " " + num(px) + "," + num(last_y);
            path += (i ? " " : "") + num(px) + "," + num(py);
            last_y = py;
        }
        // The last state holds until the run ends, not just until its event.
        if (steps) path += " " + num(x(seconds)) + "," + num(last_y);
        svg += "<polyline fill=\"none\" stroke=\"" + color + "\" stroke-width=\"" + num(width) +
               "\"" + (kind.empty() ? "" : " class=\"trace " + kind + "\"") + " points=\"" + path +
               "\"/>\n";
    }
    // Spans the whole panel and needs no value range.
    void vline(double t, const std::string& color, const std::string& dash = "",
               const std::string& kind = "") {
        svg += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(panel_top) +
               "\" y2=\"" + num(panel_top + panel_height) + "\" stroke=\"" + color + "\"" +
               (dash.empty() ? "" : " stroke-dasharray=\"" + dash + "\"") +
               (kind.empty() ? "" : " class=\"" + kind + "\"") + "/>\n";
    }
    // Placed through y(), so it must be drawn while the range its value belongs to is still set.
    void hline(double v, const std::string& color, const std::string& dash) {
        svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kWidth - kRight) + "\" y1=\"" +
               num(y(v)) + "\" y2=\"" + num(y(v)) + "\" stroke=\"" + color +
               "\" stroke-dasharray=\"" + dash + "\" stroke-width=\"1.5\"/>\n";
    }
    void band(double t0, double t1, const std::string& color) {
        svg += "<rect x=\"" + num(x(t0)) + "\" y=\"" + num(panel_top + 1) + "\" width=\"" +
               num(std::max(1.0, x(t1) - x(t0))) + "\" height=\"" + num(panel_height - 2) +
               "\" fill=\"" + color + "\"/>\n";
    }
    // Kept inside the plot's time range, so one at the run's edge is whole.
    void marker(double t, double py, const std::string& shape, const std::string& color) {
        const double px = x(std::min(std::max(t, 0.0), seconds));
        // The triangles have their tip 6 units from py and their base 3 units beyond it; a shape
        // with another name becomes a dot.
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
    // A text that starts at px is cut to end on the page.
    void text(double px, double py, std::string content, const std::string& anchor, int size,
              const std::string& color = "#222", const std::string& weight = "normal",
              const std::string& kind = "") {
        const double room = kWidth - 8 - px;
        if (anchor == "start" && textWidth(content, size) > room) {
            // Leaves three characters for the dots. At size 13 from kLeft the room is 1082 units,
            // or 134 characters of 8.06, so 131 are kept. The cut comes before escaping, so it
            // cannot split an entity such as &amp;.
            const size_t fits = static_cast<size_t>(std::max(0.0, room / (size * 0.62) - 3));
            content = content.substr(0, fits) + "...";
        }
        svg += "<text x=\"" + num(px) + "\" y=\"" + num(py) + "\" font-size=\"" +
               std::to_string(size) + "\" text-anchor=\"" + anchor + "\" fill=\"" + color +
               "\" font-weight=\"" + weight + "\"" +
               (kind.empty() ? "" : " class=\"" + kind + "\"") + ">" + escaped(content) +
               "</text>\n";
    }
    // For a sensor that ran without an event of this kind.
    void noEvents() {
        text((kLeft + kWidth - kRight) / 2, panel_top + panel_height / 2 + 5, "no events", "middle",
             14, "#999");
    }
    // The next item of the panel's legend row.
    void legend(const std::string& label, const std::string& color) {
        svg += "<rect x=\"" + num(legend_x) + "\" y=\"" + num(panel_top - 19) +
               "\" width=\"14\" height=\"10\" fill=\"" + color + "\"/>\n";
        text(legend_x + 18, panel_top - 10, label, "start", 12, "#333", "normal", "legend");
        // Moves past the swatch, the estimated text and a gap: a ten-character label advances by
        // 18 + 74.4 + 16 = 108.4 units.
        legend_x += 18 + textWidth(label, 12) + 16;
    }
    // Ticks and grid lines at a step that gives about ten ticks.
    void timeAxis(double top, double bottom) {
        const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1800, 3600};
        double step = steps[0];
        // Takes the first step that divides the run into at most 12 parts: 45 s gives 22.5 parts
        // at 2 and 9 at 5, so 5 is used. A run too long for all of them keeps 3600.
        for (double candidate : steps) {
            step = candidate;
            if (seconds / candidate <= 12) break;
        }
        // The slack saves the tick at the very end of the run from rounding in the repeated
        // additions.
        for (double t = 0; t <= seconds + 1e-9; t += step) {
            svg += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(top) +
                   "\" y2=\"" + num(bottom) + "\" stroke=\"#e4e4e4\"/>\n";
            text(x(t), bottom + 16, num(t), "middle", 12, "#444", "normal", "tick time");
        }
        text((kLeft + kWidth - kRight) / 2, bottom + 36, "time since the run began (s)", "middle",
             13);
    }

    // Open to plotSvg, which has to put the document's opening in front of what the header has
    // already drawn.
    std::string svg;
    const double seconds;

private:
    double panel_top = 0, panel_height = 0, low = 0, high = 1, legend_x = kLeft;
};

double since(int64_t ns, int64_t start_ns) {
    // Subtracts as integers first: a double holds whole nanoseconds exactly only up to 2^53, about
    // 104 days, and a clock's absolute reading may be beyond that.
    return static_cast<double>(ns - start_ns) / 1e9;
}

std::pair<double, double> extent(const std::vector<Point>& points) {
    // A usable range even without points; proximityPanel relies on it when there are no kernel
    // readings.
    if (points.empty()) return {0, 1};
    const auto [low, high] = std::minmax_element(
        points.begin(), points.end(), [](const Point& a, const Point& b) { return a.v < b.v; });
    return {low->v, high->v};
}

// What every panel draws from.
struct PlotData {
    // The references are not owned: the statistics, the readings and the summary must outlive this
    // object.
    const RunStatistics& statistics;
    // Held by value, so the pointers that sensor() returns stay valid as long as this object does.
    const std::map<int, SensorRecord> sensors;
    const std::vector<ProximityReading>& proximity;
    int32_t prox_threshold;
    const RunSummary& summary;
    int64_t start_ns;

    // A sensor the service enabled, or nullptr.
    const SensorRecord* sensor(int handle) const {
        const auto found = sensors.find(handle);
        // A record without a name counts as not enabled, the same as no record at all.
        return found != sensors.end() && !found->second.name.empty() ? &found->second : nullptr;
    }
    double at(int64_t ns) const { return since(ns, start_ns); }
};

std::string milliseconds(double ms) {
    char text[32];
    snprintf(text, sizeof(text), "%.2f ms", ms);
    return text;
}

// Below the title: the chip, then per sensor its period requested and
// measured and its latency; returns where the panels may begin.
double header(Page& page, const PlotData& data) {
    char title[200];
    // Any speed other than 1 is named in the title, because the seconds shown are then those of a
    // virtual clock.
    if (data.summary.speed == 1)
        snprintf(title, sizeof(title),
                 "sensors-bio-sim: %.2f s of the module on the simulated phone",
                 data.summary.seconds);
    else
        snprintf(title, sizeof(title),
                 "sensors-bio-sim: %.2f s of the module on the simulated phone (virtual "
                 "clock, --speed %s)",
                 data.summary.seconds, speedName(data.summary.speed).c_str());
    page.text(kLeft, 30, title, "start", 19, "#111", "bold");
    double y = 30 + kHeaderLine + 4;
    page.text(kLeft, y,
              "chip " + data.summary.chip +
                  "; latency from the simulated kernel's write to the service, mostly "
                  "umockdev's read emulation",
              "start", 13, "#333", "normal", "header");
    for (const SensorSummary& s : data.summary.sensors) {
        y += kHeaderLine;
        std::string line = std::to_string(s.handle) + " " + s.name + ": ";
        // Rates are turned into periods: 100 Hz reads as 10.00 ms. A measured rate of zero says
        // "none" instead of dividing by it.
        if (s.requested_hz > 0) {
            line += "period " + milliseconds(1000 / s.requested_hz) + " requested, " +
                    (s.rate_hz > 0 ? milliseconds(1000 / s.rate_hz) : std::string("none")) +
                    " measured";
        } else {
            line += "on change";
        }
        line += "; " + counted(static_cast<size_t>(s.events), "event");
        // A negative median stands for no latency to show, so the sensor's line ends with its
        // event count.
        if (s.latency.median_ns >= 0)
            line += "; latency median " + milliseconds(s.latency.median_ns / 1e6) + ", p99 " +
                    milliseconds(s.latency.p99_ns / 1e6);
        page.text(kLeft, y, line, "start", 13, "#333", "normal", "header");
    }
    return y;
}

// Raw PPG in ADC counts: IR against the left axis, red against the right,
// since the LEDs' levels differ by far more than a pulse.
void ppgPanel(Page& page, const PlotData& data, double top, const SensorRecord& ppg) {
    std::string title = "Raw PPG (handle 3), ADC counts";
    if (data.summary.heart_rate_bpm > 0) {
        title += "; heart rate " + heartRateText(data.summary) + " (" +
                 data.summary.heart_rate_source + ")";
    }
    page.panel(top, kPanelHeight, title);
    std::vector<Point> ir, red;
    for (const DeliveredEvent& event : ppg.events) {
        ir.push_back({data.at(event.timestamp_ns), event.values[0]});
        red.push_back({data.at(event.timestamp_ns), event.values[1]});
    }
    // Leaves the frame, the title and the words, without axes or legend.
    if (ppg.events.empty()) return page.noEvents();
    const std::vector<int64_t> beats = findPulse(data.statistics.rawPpg()).beats;
    // Drawn ahead of the traces so that the beat lines lie behind them.
    for (int64_t beat : beats) page.vline(data.at(beat), "#9ecae1", "3,3", "beat");
    const auto [red_low, red_high] = extent(red);
    // Red comes first and IR second on purpose: the beat dots further down take their height from
    // IR samples, so the IR range must be the one left in force.
    page.range(red_low, red_high);
    page.trace(red, holeOf(ppg), "#d62728", "red");
    page.valueAxis(false, "#d62728", "red");
    const auto [ir_low, ir_high] = extent(ir);
    page.range(ir_low, ir_high);
    page.trace(ir, holeOf(ppg), "#6a3d9a", "ir");
    page.valueAxis(true, "#6a3d9a", "ir");
    for (int64_t beat : beats) {
        const double t = data.at(beat);
        // The first IR sample at or after the beat, found by binary search, which needs the events
        // in time order. A beat later than the last sample keeps its line but gets no dot.
        const auto near = std::lower_bound(
            ir.begin(), ir.end(), t, [](const Point& p, double value) { return p.t < value; });
        if (near != ir.end()) page.marker(t, page.y(near->v), "dot", "#1f77b4");
    }
    page.legend("IR sum, left axis", "#6a3d9a");
    page.legend("red sum, right axis", "#d62728");
    page.legend(counted(beats.size(), "beat"), "#1f77b4");
}

// One LED's ADC counts.
void ledPanel(Page& page, const PlotData& data, double top, const SensorRecord& led,
              const std::string& title, const std::string& color, const std::string& kind) {
    page.panel(top, kPanelHeight, title + ", ADC counts");
    std::vector<Point> counts;
    for (const DeliveredEvent& event : led.events)
        counts.push_back({data.at(event.timestamp_ns), event.values[0]});
    // Comes before the test for no samples, so an empty panel still says "0 samples".
    page.legend(counted(counts.size(), "sample"), color);
    if (counts.empty()) return page.noEvents();
    const auto [low, high] = extent(counts);
    page.range(low, high);
    page.trace(counts, holeOf(led), color, kind);
    page.valueAxis(true, color, kind);
}

// Fixes the title, colour and class, so that ledPanel can be reached through the PanelDrawer
// signature that kPanels needs.
void ledIrPanel(Page& page, const PlotData& data, double top, const SensorRecord& led) {
    ledPanel(page, data, top, led, "LED IR (handle 6)", "#6a3d9a", "led-ir");
}

void ledRedPanel(Page& page, const PlotData& data, double top, const SensorRecord& led) {
    ledPanel(page, data, top, led, "LED RED (handle 7)", "#d62728", "led-red");
}

// Ambient light, with the flicker measurements and status codes marked.
void lightPanel(Page& page, const PlotData& data, double top, const SensorRecord& light) {
    page.panel(top, kPanelHeight, "Rear ambient light (handle 4), lux");
    // Each status value its own marker: a bus error is no full photo well.
    struct Status {
        // The entry with value 0 comes last and collects the codes that match no other entry.
        float value;
        const char* noun;
        const char* color;
        std::vector<double> times;
    } statuses[] = {{F_ERR_I2C, "bus error (-5)", "#d62728", {}},
                    {F_ERR_PWELL, "photo well full (-4)", "#9467bd", {}},
                    {0, "other status", "#7f7f7f", {}}};
    std::vector<Point> levels;
    std::vector<std::pair<double, std::string>> flicker;
    for (const DeliveredEvent& event : light.events) {
        const double t = data.at(event.timestamp_ns);
        // The first value says what the event is: with the flicker marker the second value is a
        // frequency, with the status marker it is a code, and otherwise the first value is itself
        // the light level.
        if (event.values[0] == AMBIENT_FLICKER_MARKER) {
            flicker.push_back({t, num(event.values[1]) + " Hz"});
        } else if (event.values[0] == AMBIENT_STATUS_MARKER) {
            // Starts at the catch-all, and moves to a specific entry if the code matches one.
            Status* status = &statuses[2];
            for (Status& known : statuses) {
                if (known.value == event.values[1]) status = &known;
            }
            status->times.push_back(t);
        } else {
            levels.push_back({t, event.values[0]});
        }
    }
    // Without a level no range is set, yet the markers and stop lines below still come out right,
    // because they are placed from the panel's top and not through y().
    if (levels.empty()) {
        page.noEvents();
    } else {
        const auto [low, high] = extent(levels);
        page.range(low, high);
        // A status report takes a reading's place: the light is unknown
        // there, and left blank.
        page.trace(levels, holeOf(light), "#ff7f0e", "light");
        page.valueAxis(true, "#ff7f0e", "light");
    }
    // Flicker reports run along the top of the panel and status codes along the bottom, so the two
    // do not cover each other.
    for (const auto& [t, label] : flicker) page.marker(t, top + 14, "down", "#2ca02c");
    for (const Status& status : statuses) {
        for (double t : status.times) page.marker(t, top + kPanelHeight - 12, "up", status.color);
    }
    for (int64_t stop : light.markers) page.vline(data.at(stop), "#333", "6,3");
    page.legend("light, lux", "#ff7f0e");
    page.legend(counted(flicker.size(), "flicker report") +
                    (flicker.empty() ? "" : ", last " + flicker.back().second),
                "#2ca02c");
    for (const Status& status : statuses) {
        // The two named errors are listed even with a count of 0; "other status" appears only if
        // there was one.
        if (status.value != 0 || !status.times.empty())
            page.legend(std::to_string(status.times.size()) + " " + status.noun, status.color);
    }
    page.legend(counted(light.markers.size(), "stop marker"), "#333");
}

// Proximity: the module's near and far events, near shaded, with the
// kernel's level against the chip's threshold faint behind them.
void proximityPanel(Page& page, const PlotData& data, double top, const SensorRecord& prox) {
    page.panel(top, kPanelHeight,
               "Rear proximity (handle 5): the module's events, the kernel's level behind");
    for (size_t i = 0; i < prox.events.size(); ++i) {
        if (prox.events[i].values[0] != PROX_NEAR) continue;
        const double t0 = data.at(prox.events[i].timestamp_ns);
        // A near state lasts until the next event, or to the end of the run if none follows.
        const double t1 =
            i + 1 < prox.events.size() ? data.at(prox.events[i + 1].timestamp_ns) : page.seconds;
        page.band(t0, t1, "#c7e9c0");
    }
    std::vector<Point> levels;
    for (const ProximityReading& reading : data.proximity)
        levels.push_back({data.at(reading.time_ns), static_cast<double>(reading.level)});
    auto [low, high] = extent(levels);
    // Widens the range to take in the threshold, so its line stays inside the panel even if the
    // level never came near it.
    low = std::min(low, static_cast<double>(data.prox_threshold));
    high = std::max(high, static_cast<double>(data.prox_threshold));
    // Adds headroom of 5 percent: a range of 100 to 300 ends at 310.
    page.range(low, high + (high - low) * 0.05);
    page.polyline(thinned(levels), "#b8e4ea", 1.0, true, "proximity-level");
    page.hline(data.prox_threshold, "#f2a8a8", "8,4");
    // On the right: near and far take the left side.
    page.valueAxis(false, "#9ccfd6", "proximity");
    std::vector<Point> states;
    // Far is 0 and near is 1; a value other than PROX_NEAR counts as far.
    for (const DeliveredEvent& event : prox.events)
        states.push_back({data.at(event.timestamp_ns), event.values[0] == PROX_NEAR ? 1.0 : 0.0});
    // From here y() maps the two states and no longer the level, so the level's trace, threshold
    // line and axis have to come before this. The extra 0.1 on each side keeps the state line off
    // the frame.
    page.range(-0.1, 1.1);
    page.polyline(states, "#17becf", 2.0, true, "proximity");
    page.yLabels("far (-3)", "near (-1)", "#17becf");
    page.legend("module's event", "#17becf");
    page.legend("near", "#c7e9c0");
    page.legend("kernel's level", "#b8e4ea");
    page.legend("threshold " + std::to_string(data.prox_threshold), "#f2a8a8");
}

// Grip: the state the module reported, gripped shaded.
void gripPanel(Page& page, const PlotData& data, double top, const SensorRecord& grip) {
    page.panel(top, kPanelHeight, "Grip (handle 11)");
    std::vector<Point> states;
    for (size_t i = 0; i < grip.events.size(); ++i) {
        const double t = data.at(grip.events[i].timestamp_ns);
        states.push_back({t, grip.events[i].values[0]});
        // Any value other than 0 counts as gripped, and is shaded until the next event or the end
        // of the run.
        if (grip.events[i].values[0] != 0) {
            const double t1 = i + 1 < grip.events.size() ? data.at(grip.events[i + 1].timestamp_ns)
                                                         : page.seconds;
            page.band(t, t1, "#fdd0a2");
        }
    }
    // Fixed instead of fitted to the events, so released stays at the bottom even if the run saw
    // just one state.
    page.range(0, 5);
    page.polyline(states, "#8c564b", 2.0, true);
    page.yLabels("released", "gripped", "#8c564b");
    page.legend("state", "#8c564b");
    page.legend("gripped", "#fdd0a2");
}

// Calls close together share one marker. Its handles label it, on a line
// of their own beside the markers (label_y), where they differ from the last
// label's, unless the label would run into the one before it.
void flushRow(Page& page, const PlotData& data, std::vector<std::pair<int64_t, int>> calls,
              double y, double label_y, const char* shape, const std::string& color) {
    // Grouping needs time order, and the completions arrive ordered by handle. The vector is this
    // function's own copy, so the caller's order is untouched.
    std::sort(calls.begin(), calls.end());
    constexpr double kSpace = 6;
    double free_from = kLeft;  // where the last label ends
    std::string labelled;
    for (size_t i = 0; i < calls.size();) {
        std::string handles;
        size_t j = i;
        // Measured from the group's first call, so a steady series cannot grow into one endless
        // group: of calls at 0, 30 and 60 ms, the first two share a marker and the third starts a
        // new one.
        for (; j < calls.size() && calls[j].first - calls[i].first < kFlushGroupNs; ++j)
            handles += (handles.empty() ? "" : ",") + std::to_string(calls[j].second);
        const double t = data.at(calls[i].first);
        // Must happen before the continue below, or a group without a label would be visited
        // forever.
        i = j;
        page.marker(t, y, shape, color);
        const double width = textWidth(handles, 11);
        // Centred on the marker, then pushed inwards so that the label stays within the panel's
        // left and right edges.
        const double start =
            std::min(std::max(page.x(t) - width / 2, kLeft + 2), kWidth - kRight - 2 - width);
        // A label left out for lack of room does not change labelled, so the next group with the
        // same handles gets another chance to show them.
        if (handles == labelled || start < free_from) continue;
        page.text(start, label_y, handles, "start", 11, color, "normal", "flush");
        labelled = handles;
        free_from = start + width + kSpace;
    }
}

// Flushes: requests above, completions below, each with its handle.
void flushPanel(Page& page, const PlotData& data, double top) {
    page.panel(top, kFlushHeight, "Flushes: requested (above) and completed (below)");
    std::vector<std::pair<int64_t, int>> requested, completed;
    for (const FlushCall& call : data.statistics.flushes())
        requested.push_back({call.requested_ns, call.handle});
    // Flattens the arrival times, kept per handle, into the same pairs of time and handle as the
    // requests, so that flushRow serves both.
    for (const auto& [handle, arrivals] : data.statistics.completions()) {
        for (int64_t arrival : arrivals) completed.push_back({arrival, handle});
    }
    page.legend("requested", "#1f77b4");
    page.legend("completed", "#2ca02c");
    // The swatch is white on a white page, so this item reads as a note.
    page.legend("labels: the handles flushed, where they change", "#ffffff");
    // Both rows are placed from the panel's top, so no range is needed. Requests have their labels
    // above the markers, at 15 and 28; completions have theirs below, at 84 and 64.
    flushRow(page, data, requested, top + 28, top + 15, "down", "#1f77b4");
    flushRow(page, data, completed, top + kFlushHeight - 26, top + kFlushHeight - 6, "up",
             "#2ca02c");
    page.yLabels("done", "asked");
}

using PanelDrawer = void (*)(Page&, const PlotData&, double, const SensorRecord&);

// The order here is the order of the panels down the page. plotSvg reckons with kPanelHeight for
// each entry, so a drawer has to keep to that height.
const struct {
    int handle;
    const char* name;  // in the line of inactive sensors
    PanelDrawer draw;
} kPanels[] = {
    {HANDLE_BIO, "raw PPG", ppgPanel},
    {HANDLE_HRM_LED_IR, "LED IR", ledIrPanel},
    {HANDLE_HRM_LED_RED, "LED RED", ledRedPanel},
    {HANDLE_BIO_ALC, "rear ambient light", lightPanel},
    {HANDLE_REAR_PROX_DETECT, "rear proximity", proximityPanel},
    {HANDLE_GRIP, "grip", gripPanel},
};

}  // namespace

std::string plotSvg(const RunStatistics& statistics, const std::vector<ProximityReading>& proximity,
                    int32_t prox_threshold, const RunSummary& summary, int64_t start_ns) {
    // An aggregate filled by position: the arguments must follow the order of PlotData's members.
    const PlotData data{statistics, statistics.sensors(), proximity, prox_threshold, summary,
                        start_ns};
    Page page(summary.seconds);
    double top = header(page, data);
    std::string inactive, refused;
    size_t active = 0;
    const std::vector<Refusal> refusals = statistics.refusals();
    for (const auto& panel : kPanels) {
        const std::string named =
            std::string(panel.name) + " (" + std::to_string(panel.handle) + ")";
        // Finds the first refusal to activate or batch this sensor; refusals of other operations
        // do not explain a missing panel.
        const auto refusal = std::find_if(refusals.begin(), refusals.end(), [&](const Refusal& r) {
            return r.handle == panel.handle &&
                   (r.operation == "activate" || r.operation == "batch");
        });
        // An enabled sensor gets its panel even if some call for it was refused, and is then not
        // named as refused.
        if (data.sensor(panel.handle) != nullptr) {
            ++active;
        } else if (refusal != refusals.end()) {
            refused += (refused.empty() ? "" : ", ") + named + ": " + refusal->operation +
                       " returned " + moduleResult(refusal->result) +
                       (refusal->reason.empty() ? "" : " (\"" + refusal->reason + "\")");
        } else {
            inactive += (inactive.empty() ? "" : ", ") + named;
        }
    }
    if (!refused.empty()) {
        top += kHeaderLine;
        page.text(kLeft, top, "refused by the module: " + refused, "start", 13, "#d62728", "normal",
                  "refused");
    }
    if (!inactive.empty()) {
        top += kHeaderLine;
        page.text(kLeft, top, "not active in this run: " + inactive, "start", 13, "#777", "normal",
                  "inactive");
    }
    // The gap leaves room for the first panel's title and legend rows, which lie above its frame.
    const double first = top + kPanelGap;
    // With the header ending at 100 and two active sensors, the first panel starts at 158, the
    // flush panel ends at 158 + 2 * 208 + 90 = 664 and the page is 714 high. The last 50 units
    // hold the time labels.
    const double bottom =
        first + static_cast<double>(active) * (kPanelHeight + kPanelGap) + kFlushHeight;
    const double height = bottom + 50;
    // The header was drawn before the height was known, so its elements are set aside and appended
    // again behind the opening tag and the white background, which would otherwise cover them.
    const std::string body = page.svg;
    page.svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        num(kWidth) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
        num(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n" +
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" + body;
    // Before the panels, so that the grid lines run behind all of them, from the first frame to
    // the bottom of the flush panel.
    page.timeAxis(first, bottom);
    top = first;
    for (const auto& panel : kPanels) {
        const SensorRecord* record = data.sensor(panel.handle);
        // The same test that counted the active sensors above; if the two differed, the panels
        // would no longer fill the height worked out for them.
        if (record == nullptr) continue;
        panel.draw(page, data, top, *record);
        top += kPanelHeight + kPanelGap;
    }
    // By now top has moved past each drawn panel and stands at bottom - kFlushHeight.
    flushPanel(page, data, top);
    page.svg += "</svg>\n";
    return page.svg;
}

}  // namespace simulator

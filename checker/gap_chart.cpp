// The chart's geometry: a fixed canvas, a plot area inside its margins, one
// slot per gap from 1 to the largest on the horizontal axis and decades of
// the count on the vertical one. Gaps run up to 2^64 - 1 and counts up to
// 2^63 - 1, so every step along an axis is taken by multiplying, checked for
// overflow, never by adding until a bound; and every label is placed by its
// width in pixels, so that neither a 20-digit gap nor gap 1 beside the axis
// is lost.
#include "gap_chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace prvosito {

namespace {

constexpr double WIDTH = 1200;
constexpr double HEIGHT = 720;
constexpr double LEFT = 100;
constexpr double RIGHT = 40;
constexpr double TOP = 90;
constexpr double BOTTOM = 90;
constexpr double PLOT_WIDTH = WIDTH - LEFT - RIGHT;
constexpr double PLOT_HEIGHT = HEIGHT - TOP - BOTTOM;

constexpr double MAX_BAR_WIDTH = 60;  // a few gaps still look like bars, not walls
constexpr double MIN_BAR_WIDTH = 2;   // a bar narrower than its slot is still seen
// The first and last slots keep this far from the ends of the horizontal
// axis, so that the bar of gap 1 stands clear of the vertical axis.
constexpr double AXIS_PAD = 8;

// Tick labels: the widest digit of a 14 px sans-serif font (DejaVu Sans
// draws 8.9 px), and the least room between two labels.
constexpr double DIGIT_WIDTH = 9;
constexpr double LABEL_ROOM = 6;
constexpr std::uint64_t MAX_TICKS = 24;

constexpr const char* SIX_COLOUR = "#c0392b";
constexpr const char* OTHER_COLOUR = "#2e86c1";

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// All the digits a double needs to be read back the same.
std::string exact_number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Text for XML: markup characters escaped, and anything outside printable
// ASCII (a file name's bytes need not be UTF-8) shown as '?'.
std::string xml_text(const std::string& raw)
{
    std::string text;
    for (const char c : raw) {
        switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        case '\'': text += "&apos;"; break;
        default: text += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
    }
    return text;
}

// The vertical axis in decades: from below the smallest count, so that a
// count of 1 still shows as a bar, to the decade above the largest.
struct count_axis {
    double log_bottom;
    double log_top;

    double y(double log_count) const
    {
        return TOP + PLOT_HEIGHT * (log_top - log_count) / (log_top - log_bottom);
    }
};

count_axis make_count_axis(const exact_gaps& histogram)
{
    std::int64_t smallest = histogram.counts.begin()->second;
    std::int64_t largest = smallest;
    for (const auto& entry : histogram.counts) {
        smallest = std::min(smallest, entry.second);
        largest = std::max(largest, entry.second);
    }
    const double bottom = std::floor(std::log10(static_cast<double>(smallest))) - 0.5;
    const double top = std::max(bottom + 1.5, std::ceil(std::log10(static_cast<double>(largest)) + 0.05));
    return count_axis{bottom, top};
}

// One slot per gap from 1 to the largest (plus a half slot at each end),
// inside the padded axis.
struct gap_axis {
    double slots;

    static constexpr double left = LEFT + AXIS_PAD;
    static constexpr double width = PLOT_WIDTH - 2 * AXIS_PAD;

    double x(std::uint64_t gap) const { return left + width * (static_cast<double>(gap) - 0.5) / slots; }
    double slot_width() const { return width / slots; }
};

double label_width(std::uint64_t gap)
{
    return DIGIT_WIDTH * static_cast<double>(std::to_string(gap).size());
}

// How far a label of `width` centred at the axis' last slot would reach past
// the canvas, and so is moved back.
double overhang(double width)
{
    return std::max(0.0, width / 2 - (WIDTH - (gap_axis::left + gap_axis::width)));
}

// A tick step among 6, 12, 30, 60, 120, 300, 600, ... (multiples of 6, so
// that the ticks fall on the peaks) that leaves at most MAX_TICKS labels,
// each with room for the longest; 0 when none fits below 2^64.
std::uint64_t tick_step(std::uint64_t largest_gap, const gap_axis& gaps)
{
    const double widest = label_width(largest_gap);
    const double room = widest + LABEL_ROOM + overhang(widest);
    for (std::uint64_t decade = 1;; decade *= 10) {
        for (const std::uint64_t factor : {std::uint64_t{6}, std::uint64_t{12}, std::uint64_t{30}}) {
            std::uint64_t step = 0;
            if (__builtin_mul_overflow(decade, factor, &step)) return 0;
            const bool few = largest_gap / step <= MAX_TICKS;
            if (few && static_cast<double>(step) * gaps.slot_width() >= room) return step;
        }
        if (decade > std::numeric_limits<std::uint64_t>::max() / 10) return 0;
    }
}

std::string title_line(const exact_gaps& histogram, const std::string& source)
{
    if (histogram.values > 0) {
        return "Medzery medzi susednymi prvocislami v subore " + source + " (" + std::to_string(histogram.values) +
               " prvocisiel)";
    }
    return "Medzery zo statistiky " + source + " (" + total_gaps(histogram) + " medzier)";
}

std::string text_element(double x, double y, const std::string& text, const std::string& extra = "")
{
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\"" + extra + ">" + xml_text(text) + "</text>\n";
}

std::string line_element(double x1, double y1, double x2, double y2, const char* style)
{
    return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" +
           number(y2) + "\" " + style + "/>\n";
}

std::string count_ticks(const count_axis& counts)
{
    std::string svg;
    for (double decade = std::ceil(counts.log_bottom); decade <= counts.log_top; ++decade) {
        const double y = counts.y(decade);
        svg += line_element(LEFT, y, LEFT + PLOT_WIDTH, y, "class=\"grid\"");
        // Powers of ten as 10 with a raised exponent: one notation for every decade.
        const int exponent = static_cast<int>(decade);
        svg += "<text x=\"" + number(LEFT - 10) + "\" y=\"" + number(y + 5) + "\" text-anchor=\"end\">10<tspan dy=\"-7\" " +
               "font-size=\"10\">" + std::to_string(exponent) + "</tspan></text>\n";
    }
    return svg;
}

// A label's extent on the canvas: centred under its tick, or moved back
// as far as it would reach past the canvas' right edge.
struct tick_label {
    std::uint64_t gap;
    double tick_x;
    double centre;
    double left;
    double right;
};

tick_label place_label(std::uint64_t gap, const gap_axis& gaps)
{
    const double x = gaps.x(gap);
    const double width = label_width(gap);
    const double centre = std::min(x, WIDTH - width / 2);
    return tick_label{gap, x, centre, centre - width / 2, centre + width / 2};
}

// Takes the label of `gap` when it keeps its room from every label taken.
void take_if_room(std::vector<tick_label>& taken, std::uint64_t gap, const gap_axis& gaps)
{
    const tick_label label = place_label(gap, gaps);
    for (const tick_label& other : taken) {
        if (label.left < other.right + LABEL_ROOM && other.left < label.right + LABEL_ROOM) return;
    }
    taken.push_back(label);
}

// Ticks under every gap when there are few. Otherwise on the multiples of
// the step, and then, where their labels find room, under the gaps below the
// first multiple, smallest first: gap 1 and the small gaps, which are the
// most frequent, are named too.
std::vector<tick_label> gap_tick_labels(const exact_gaps& histogram, const gap_axis& gaps, std::uint64_t largest_gap)
{
    std::vector<tick_label> taken;
    if (largest_gap <= MAX_TICKS) {
        for (const auto& entry : histogram.counts) take_if_room(taken, entry.first, gaps);
        return taken;
    }
    const std::uint64_t step = tick_step(largest_gap, gaps);
    if (step > 0) {
        for (std::uint64_t k = 1; k <= largest_gap / step; ++k) take_if_room(taken, k * step, gaps);
    }
    const std::uint64_t below = step > 0 ? step : std::numeric_limits<std::uint64_t>::max();
    for (const auto& entry : histogram.counts) {
        if (entry.first >= below) break;
        take_if_room(taken, entry.first, gaps);
    }
    return taken;
}

std::string gap_ticks(const exact_gaps& histogram, const gap_axis& gaps, std::uint64_t largest_gap)
{
    std::string svg;
    for (const tick_label& label : gap_tick_labels(histogram, gaps, largest_gap)) {
        svg += line_element(label.tick_x, TOP + PLOT_HEIGHT, label.tick_x, TOP + PLOT_HEIGHT + 6, "class=\"axis\"");
        svg += text_element(label.centre, TOP + PLOT_HEIGHT + 24, std::to_string(label.gap),
                            " class=\"gap-tick\" text-anchor=\"middle\"");
    }
    return svg;
}

// Where gaps are so far apart that bars share a pixel (a file of arbitrary
// values can do that), the lower bar is drawn over the higher one, so each
// keeps at least its top in sight.
std::vector<std::pair<std::uint64_t, std::int64_t>> highest_first(const exact_gaps& histogram)
{
    std::vector<std::pair<std::uint64_t, std::int64_t>> entries(histogram.counts.begin(), histogram.counts.end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return entries;
}

std::string bars(const exact_gaps& histogram, const gap_axis& gaps, const count_axis& counts)
{
    // Prime gaps above 1 are even: a bar may then spread over the empty odd
    // slot beside it. Other files keep one slot per bar.
    const bool even_beyond_one = std::all_of(histogram.counts.begin(), histogram.counts.end(),
                                             [](const auto& entry) { return entry.first == 1 || entry.first % 2 == 0; });
    std::string svg;
    for (const auto& [gap, count] : highest_first(histogram)) {
        const double slots = gap == 1 ? 0.5 : (even_beyond_one ? 1.4 : 0.8);
        const double width = std::clamp(gaps.slot_width() * slots, MIN_BAR_WIDTH, MAX_BAR_WIDTH);
        const double top = counts.y(std::log10(static_cast<double>(count)));
        const double x = gaps.x(gap) - width / 2;
        svg += "<rect class=\"bar\" data-gap=\"" + std::to_string(gap) + "\" data-count=\"" + std::to_string(count) +
               "\" x=\"" + number(x) + "\" y=\"" + number(top) + "\" width=\"" + number(width) + "\" height=\"" +
               number(TOP + PLOT_HEIGHT - top) + "\" fill=\"" + (gap % 6 == 0 ? SIX_COLOUR : OTHER_COLOUR) +
               "\"><title>medzera " + std::to_string(gap) + ": " + std::to_string(count) + "x</title></rect>\n";
    }
    return svg;
}

std::string legend()
{
    const double x = LEFT + PLOT_WIDTH - 230;
    const double y = TOP + 14;
    return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"14\" height=\"14\" fill=\"" + SIX_COLOUR +
           "\"/>\n" + text_element(x + 22, y + 12, "medzery delitelne 6") +
           "<rect x=\"" + number(x) + "\" y=\"" + number(y + 24) + "\" width=\"14\" height=\"14\" fill=\"" +
           OTHER_COLOUR + "\"/>\n" + text_element(x + 22, y + 36, "ostatne medzery");
}

}  // namespace

std::string gap_chart_svg(const exact_gaps& histogram, const std::string& source)
{
    const std::uint64_t largest_gap = histogram.counts.empty() ? 1 : histogram.counts.rbegin()->first;
    // As a double, 2^64 - 1 + 1 rounds to 2^64: the slots stay as wide.
    const gap_axis gaps{static_cast<double>(largest_gap) + 1};
    const count_axis counts = histogram.counts.empty() ? count_axis{-0.5, 1} : make_count_axis(histogram);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(WIDTH) + "\" height=\"" + number(HEIGHT) +
           "\" viewBox=\"0 0 " + number(WIDTH) + " " + number(HEIGHT) + "\" data-log-bottom=\"" +
           std::to_string(counts.log_bottom) + "\" data-log-top=\"" + std::to_string(counts.log_top) +
           "\" data-plot-top=\"" + number(TOP) + "\" data-plot-height=\"" + number(PLOT_HEIGHT) + "\" data-plot-left=\"" +
           number(gap_axis::left) + "\" data-plot-width=\"" + number(gap_axis::width) + "\" data-gap-slots=\"" +
           exact_number(gaps.slots) + "\">\n";
    svg += "<style>text{font-family:sans-serif;font-size:14px;fill:#222}.title{font-size:19px;font-weight:bold}"
           ".grid{stroke:#ddd;stroke-width:1}.axis{stroke:#222;stroke-width:1.5}</style>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += text_element(WIDTH / 2, 40, title_line(histogram, source), " class=\"title\" text-anchor=\"middle\"");
    svg += count_ticks(counts);
    svg += bars(histogram, gaps, counts);
    svg += line_element(LEFT, TOP + PLOT_HEIGHT, LEFT + PLOT_WIDTH, TOP + PLOT_HEIGHT, "class=\"axis\"");
    svg += line_element(LEFT, TOP, LEFT, TOP + PLOT_HEIGHT, "class=\"axis\"");
    svg += gap_ticks(histogram, gaps, largest_gap);
    svg += text_element(LEFT + PLOT_WIDTH / 2, HEIGHT - 30, "Medzera medzi susednymi prvocislami",
                        " text-anchor=\"middle\"");
    svg += text_element(28, TOP + PLOT_HEIGHT / 2, "Pocet vyskytov (logaritmicka os)",
                        " text-anchor=\"middle\" transform=\"rotate(-90 28 " + number(TOP + PLOT_HEIGHT / 2) + ")\"");
    svg += legend();
    svg += "</svg>\n";
    return svg;
}

}  // namespace prvosito

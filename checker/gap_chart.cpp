// The chart's geometry: a fixed canvas, a plot area inside its margins, one
// slot per gap from 1 to the largest on the horizontal axis and decades of
// the count on the vertical one.
#include "gap_chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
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

constexpr const char* SIX_COLOUR = "#c0392b";
constexpr const char* OTHER_COLOUR = "#2e86c1";

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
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

count_axis make_count_axis(const gap_histogram& histogram)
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

// One slot per gap from 1 to the largest (plus a half slot at each end).
struct gap_axis {
    double slots;

    double x(double gap) const { return LEFT + PLOT_WIDTH * (gap - 0.5) / slots; }
    double slot_width() const { return PLOT_WIDTH / slots; }
};

// A tick step among 6, 12, 30, 60, 120, 300, 600, ... (multiples of 6, so
// that the ticks fall on the peaks) that leaves at most 24 labels.
std::uint64_t tick_step(std::uint64_t largest_gap)
{
    for (std::uint64_t decade = 1;; decade *= 10) {
        for (const std::uint64_t step : {6 * decade, 12 * decade, 30 * decade}) {
            if (largest_gap / step <= 24) return step;
        }
    }
}

std::string title_line(const gap_histogram& histogram, const std::string& source)
{
    if (histogram.values > 0) {
        return "Medzery medzi susednymi prvocislami v subore " + source + " (" + std::to_string(histogram.values) +
               " prvocisiel)";
    }
    return "Medzery zo statistiky " + source + " (" + std::to_string(total_gaps(histogram)) + " medzier)";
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

// A tick under every gap when there are few, else on multiples of the step.
std::string gap_ticks(const gap_histogram& histogram, const gap_axis& gaps, std::uint64_t largest_gap)
{
    std::vector<std::uint64_t> ticks;
    if (largest_gap <= 24) {
        for (const auto& entry : histogram.counts) ticks.push_back(entry.first);
    } else {
        const std::uint64_t step = tick_step(largest_gap);
        for (std::uint64_t gap = step; gap <= largest_gap; gap += step) ticks.push_back(gap);
    }
    std::string svg;
    for (const std::uint64_t gap : ticks) {
        const double x = gaps.x(static_cast<double>(gap));
        svg += line_element(x, TOP + PLOT_HEIGHT, x, TOP + PLOT_HEIGHT + 6, "class=\"axis\"");
        svg += text_element(x, TOP + PLOT_HEIGHT + 24, std::to_string(gap), " text-anchor=\"middle\"");
    }
    return svg;
}

std::string bars(const gap_histogram& histogram, const gap_axis& gaps, const count_axis& counts)
{
    // Prime gaps above 1 are even: a bar may then spread over the empty odd
    // slot beside it. Other files keep one slot per bar.
    const bool even_beyond_one = std::all_of(histogram.counts.begin(), histogram.counts.end(),
                                             [](const auto& entry) { return entry.first == 1 || entry.first % 2 == 0; });
    std::string svg;
    for (const auto& [gap, count] : histogram.counts) {
        const double slots = gap == 1 ? 0.5 : (even_beyond_one ? 1.4 : 0.8);
        const double width = std::min(MAX_BAR_WIDTH, gaps.slot_width() * slots);
        const double top = counts.y(std::log10(static_cast<double>(count)));
        const double x = gaps.x(static_cast<double>(gap)) - width / 2;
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

std::string gap_chart_svg(const gap_histogram& histogram, const std::string& source)
{
    const std::uint64_t largest_gap = histogram.counts.empty() ? 1 : histogram.counts.rbegin()->first;
    const gap_axis gaps{static_cast<double>(largest_gap) + 1};
    const count_axis counts = histogram.counts.empty() ? count_axis{-0.5, 1} : make_count_axis(histogram);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(WIDTH) + "\" height=\"" + number(HEIGHT) +
           "\" viewBox=\"0 0 " + number(WIDTH) + " " + number(HEIGHT) + "\" data-log-bottom=\"" +
           std::to_string(counts.log_bottom) + "\" data-log-top=\"" + std::to_string(counts.log_top) +
           "\" data-plot-top=\"" + number(TOP) + "\" data-plot-height=\"" + number(PLOT_HEIGHT) + "\">\n";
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

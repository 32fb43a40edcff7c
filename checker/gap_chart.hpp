// A picture of a gap histogram: one self-contained SVG file, no script, no
// font or style sheet from outside, readable in any browser.
//
// Counts are drawn on a logarithmic axis, so that the exponential fall of
// the gaps becomes a straight slope and the rare large gaps stay visible;
// gaps that are multiples of 6 have their own colour, so their peaks stand
// out at a glance. Each bar carries its gap and count as data attributes and
// a tooltip, and the axis mapping is on the root element, so a program can
// compare the bars with the counts.
#pragma once

#include <string>

#include "exact_gaps.hpp"

namespace prvosito {

// The SVG document of `histogram`, whose title names `source` (the file it
// came from); a histogram from a prime file also names its prime count.
std::string gap_chart_svg(const exact_gaps& histogram, const std::string& source);

}  // namespace prvosito

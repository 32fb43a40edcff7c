// Four histograms side by side, summed only when the tally is folded.
#include "gap_tally.hpp"

#include <algorithm>
#include <bit>

namespace prvosito {

std::int64_t gap_tally::add(const std::int64_t* first, const std::int64_t* last, std::int64_t previous)
{
    const auto bin = [](std::int64_t gap) { return static_cast<std::size_t>(std::min<std::int64_t>(gap, GAP_BINS)); };
    // Four gaps at once below a power of two no larger than the bins (one
    // test of their bits together) need no clamp; a larger one (the first
    // near 1.7e15) takes the clamped way. Computing the four before their
    // increments also lets the loads run ahead of the stores, which
    // measured faster than clamping each gap in turn, and even than no
    // clamp at all (docs/measurements.md).
    constexpr std::int64_t SURELY_COUNTED = std::bit_floor(static_cast<unsigned>(GAP_BINS));
    const std::int64_t* v = first;
    for (; last - v >= 4; v += 4) {
        const std::int64_t g0 = v[0] - previous, g1 = v[1] - v[0], g2 = v[2] - v[1], g3 = v[3] - v[2];
        if ((g0 | g1 | g2 | g3) < SURELY_COUNTED) [[likely]] {
            ++counts_[0][static_cast<std::size_t>(g0)];
            ++counts_[1][static_cast<std::size_t>(g1)];
            ++counts_[2][static_cast<std::size_t>(g2)];
            ++counts_[3][static_cast<std::size_t>(g3)];
        } else {
            ++counts_[0][bin(g0)];
            ++counts_[1][bin(g1)];
            ++counts_[2][bin(g2)];
            ++counts_[3][bin(g3)];
        }
        previous = v[3];
    }
    for (; v != last; ++v) {
        ++counts_[0][bin(v[0] - previous)];
        previous = v[0];
    }
    return previous;
}

void gap_tally::untake(std::int64_t gap)
{
    if (gap < GAP_BINS) --counts_[0][static_cast<std::size_t>(gap)];
}

void gap_tally::add_to(gap_histogram& sum) const
{
    for (std::size_t gap = 0; gap < sum.size(); ++gap)
        sum[gap] += counts_[0][gap] + counts_[1][gap] + counts_[2][gap] + counts_[3][gap];
}

void gap_tally::restore(const gap_histogram& so_far)
{
    for (std::size_t gap = 0; gap < so_far.size(); ++gap) counts_[0][gap] += so_far[gap];
}

}  // namespace prvosito

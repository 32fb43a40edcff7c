// The gap histogram of a run: how often each gap between consecutive
// primes occurs, counted as the primes are read out, while they are still
// in the first-level cache. Gaps 0 to 1499 are counted, larger ones not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace prvosito {

inline constexpr int GAP_BINS = 1500;

using gap_histogram = std::array<std::int64_t, GAP_BINS>;

// The gaps between consecutive primes of one worker, counted from the
// values it has gathered. Each of four consecutive gaps goes to a histogram
// of its own, so that equal gaps close together (frequent: six alone is a
// tenth of the gaps near 10^10) do not make an increment wait for the
// store of the one before; a gap too large to count goes to a bin past the
// last, never read.
class gap_tally {
public:
    // Counts the gaps of the ascending values [first, last), the first one's
    // from `previous`; returns the last value, or `previous` if there is none.
    std::int64_t add(const std::int64_t* first, const std::int64_t* last, std::int64_t previous);
    // Takes back one gap counted in error.
    void untake(std::int64_t gap);
    // Adds the counts to `sum`.
    void add_to(gap_histogram& sum) const;
    // Adds `so_far` to the tally: a continued piece's gaps so far.
    void restore(const gap_histogram& so_far);

private:
    using counts = std::array<std::int64_t, GAP_BINS + 1>;
    std::array<counts, 4> counts_{};
};

}  // namespace prvosito

// The line goes to standard output unbuffered in effect (flushed at every
// drawing), so that a pipe shows it as it moves.
#include "progress_line.hpp"

#include <algorithm>
#include <cstdio>

namespace prvosito {

std::int64_t progress_line::numbers_of(odd_range piece)
{
    return std::max<std::int64_t>(piece.last - piece.first, 0);
}

void progress_line::after_segment(odd_range piece, std::int64_t low)
{
    if (segments_++ % CHECK_SEGMENTS != 0) return;
    // A one-number slice has nothing before its only segment: 0 %.
    const double behind = static_cast<double>(numbers_before_ + low - piece.first);
    const double progress = numbers_ > 0 ? 100.0 * behind / static_cast<double>(numbers_) : 0.0;
    std::printf("\rVlakno 0 Progres: %.1f %% | Spracovava sa... ", progress);
    std::fflush(stdout);
}

void end_progress_line()
{
    std::printf("\rVlakno 0 Progres: 100.0 %%\n");
}

}  // namespace prvosito

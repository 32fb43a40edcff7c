// Worker 0's progress line. The thread that sieves piece 0 redraws
// "Vlakno 0 Progres: P % | Spracovava sa... " in place after the first
// segment of its work and then once per check period, P being the share of
// the numbers of all its pieces that lay before the segment just sieved,
// so the first drawing shows 0.0. At the end the run writes the shorter
// final line over its start; the tail of a longer last drawing stays.
#pragma once

#include <cstdint>

#include "slicing.hpp"

namespace prvosito {

// The line is drawn after every this many segments of the thread's work,
// from its first: for slice 0, which starts at 3, after the segments whose
// first number leaves the remainder 3 modulo 20 segment spans.
inline constexpr std::int64_t CHECK_SEGMENTS = 20;

class progress_line {
public:
    // For a thread whose pieces hold `numbers` numbers (numbers_of each).
    explicit progress_line(std::int64_t numbers) : numbers_(numbers) {}

    // What a piece counts for: the distance from its first number to its last.
    static std::int64_t numbers_of(odd_range piece);

    // After the segment of `piece` that starts at `low`.
    void after_segment(odd_range piece, std::int64_t low);
    void after_piece(odd_range piece) { numbers_before_ += numbers_of(piece); }

private:
    const std::int64_t numbers_;       // of all the pieces
    std::int64_t numbers_before_ = 0;  // of the pieces sieved
    std::int64_t segments_ = 0;        // sieved so far
};

// The final "\rVlakno 0 Progres: 100.0 %" and its line end, once the
// workers are done.
void end_progress_line();

}  // namespace prvosito

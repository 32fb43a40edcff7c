// Slices and pieces are cut by arithmetic alone, so that every process of
// a run, and the placement, computes the same borders.
#include "slicing.hpp"

namespace prvosito {

odd_range slice_of_worker(std::int64_t search_bound, int worker_index, int worker_count)
{
    const std::int64_t slice_size = (search_bound - 3) / worker_count;
    odd_range slice;
    slice.first = worker_index * slice_size + 3;
    // The last number is taken before the parity fix, so the slices meet.
    slice.last = worker_index == worker_count - 1 ? search_bound : slice.first + slice_size - 1;
    if (slice.first % 2 == 0) ++slice.first;
    return slice;
}

odd_range piece_of_slice(odd_range slice, int piece, int pieces)
{
    if (slice.first > slice.last) return slice;
    const std::int64_t odd_numbers = (slice.last - slice.first) / 2 + 1;
    // Part j starts at the (odd_numbers * j / pieces)-th odd number,
    // computed so that the product cannot overflow.
    const auto first_of = [&](std::int64_t part) {
        return slice.first + 2 * (odd_numbers / pieces * part + odd_numbers % pieces * part / pieces);
    };
    const bool last_part = piece == pieces - 1;
    return {first_of(piece), last_part ? slice.last : first_of(piece + 1) - 1};
}

odd_range run_slicing::piece(int piece_index) const
{
    const odd_range slice = slice_of_worker(search_bound, slice_of_piece(piece_index), slice_count);
    return piece_of_slice(slice, piece_index % pieces_per_slice, pieces_per_slice);
}

}  // namespace prvosito

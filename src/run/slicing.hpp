// Who sieves what: each worker's contiguous slice of the odd numbers of
// [3, search_bound], and the pieces a slice is sieved in.
//
// A slice is normally sieved whole, by one thread. A result larger than
// the page cache goes to the disk while it is written, and a disk serves
// one region of a file at a time far better than as many regions as there
// are workers. So such a run cuts every slice into pieces, and the threads
// take the pieces of the whole range in ascending order, one each per
// round: at any moment they all write near the same place in the result.
// A slice stays the unit of the gap statistics, which count the gaps
// inside each slice, also those across the borders of its pieces.
#pragma once

#include <cstdint>

namespace prvosito {

// A run of odd numbers: a worker's slice of [3, search_bound], or a piece
// of a slice; empty when first > last.
struct odd_range {
    std::int64_t first = 0;  // always odd
    std::int64_t last = 0;   // inclusive
};

// The slice of worker `worker_index` of `worker_count`.
odd_range slice_of_worker(std::int64_t search_bound, int worker_index, int worker_count);

// Part `piece` of `pieces` parts of `slice`, cut by its odd numbers: the
// parts follow each other without a gap or an overlap, each first number
// odd, the first part starting where the slice starts and the last ending
// where it ends; a part gets no number (first > last) when the slice has
// fewer odd numbers than parts, and every part of an empty slice is empty.
odd_range piece_of_slice(odd_range slice, int piece, int pieces);

// The slices of `slice_count` workers over [3, search_bound], each cut into
// `pieces_per_slice` pieces; the pieces are numbered in ascending order,
// piece g being part g % pieces_per_slice of slice g / pieces_per_slice.
struct run_slicing {
    std::int64_t search_bound = 0;
    int slice_count = 1;
    int pieces_per_slice = 1;

    int piece_count() const { return slice_count * pieces_per_slice; }
    int slice_of_piece(int piece) const { return piece / pieces_per_slice; }
    odd_range piece(int piece_index) const;
};

}  // namespace prvosito

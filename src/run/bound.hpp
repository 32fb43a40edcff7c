// How far a run sieves and who sieves what: the search bound for a target,
// the base primes up to its square root, each worker's contiguous slice of
// the odd numbers, and the pieces a slice is sieved in. All of it is
// computed once on the main thread before the workers start, and only read
// afterwards.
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
#include <vector>

namespace prvosito {

// The largest number the sieve examines for `target_count` primes; the range
// from 2 to it always holds at least that many primes.
std::int64_t estimate_search_bound(std::int64_t target_count);

struct base_prime_table {
    std::int32_t base_limit = 0;              // integer square root of the bound
    std::vector<std::int32_t> base_primes;    // every prime from 2 to base_limit
};

base_prime_table collect_base_primes(std::int64_t search_bound);

// A worker's contiguous share of [3, search_bound]; empty when first > last.
struct worker_slice {
    std::int64_t first = 0;  // always odd
    std::int64_t last = 0;   // inclusive
};

worker_slice slice_of_worker(std::int64_t search_bound, int worker_index, int worker_count);

// Part `piece` of `pieces` parts of `slice`, cut by its odd numbers: the
// parts follow each other without a gap or an overlap, each first number
// odd, the first part starting where the slice starts and the last ending
// where it ends; a part gets no number (first > last) when the slice has
// fewer odd numbers than parts, and every part of an empty slice is empty.
worker_slice piece_of_slice(worker_slice slice, int piece, int pieces);

// The slices of `slice_count` workers over [3, search_bound], each cut into
// `pieces_per_slice` pieces; the pieces are numbered in ascending order,
// piece g being part g % pieces_per_slice of slice g / pieces_per_slice.
struct run_slicing {
    std::int64_t search_bound = 0;
    int slice_count = 1;
    int pieces_per_slice = 1;

    int piece_count() const { return slice_count * pieces_per_slice; }
    int slice_of_piece(int piece) const { return piece / pieces_per_slice; }
    worker_slice piece(int piece_index) const;
};

}  // namespace prvosito

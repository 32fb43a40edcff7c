// Where each piece's primes go in the result, and the check afterwards
// that they went there.
//
// The result holds 2 at index 0 and then the odd primes in ascending order,
// so the first prime of a piece that starts at `first` belongs at index
// pi(first - 1), and its last one just before index pi(last), where pi(x)
// counts the primes up to x. Combinatorial prime counting (the primecount
// library) gives pi at a border in milliseconds without sieving up to it,
// so every worker knows before it starts where its values go and writes
// them straight into place: nothing is staged and nothing is copied. The
// sieve itself stays the program's own; the counts only place its output,
// and each worker's count is checked against them after the run, since a
// mismatch would leave a hole or an overlap in the result.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "run_failure.hpp"
#include "slicing.hpp"

namespace prvosito {

// pi(x), the number of primes up to x (x >= 0). May throw on failure.
using prime_counter = std::int64_t (*)(std::int64_t x);

// pi(x) by primecount, on the calling thread alone.
std::int64_t count_primes_by_primecount(std::int64_t x);

// The indices of the result a piece's primes take: [first_index, end_index).
// Piece 0 also begins the result with the prime 2, at index 0. A run that
// sieves its slices whole has one piece per slice.
struct piece_place {
    std::int64_t first_index = 0;
    std::int64_t end_index = 0;
    friend bool operator==(const piece_place&, const piece_place&) = default;
};

struct result_placement {
    std::int64_t target_count = 0;
    std::vector<piece_place> pieces;  // in piece order

    // The indices of piece `k`'s values that the result takes, those below
    // the target: [write_first(k), write_end(k)); empty when the first is
    // not below the end. Piece 0's values start with the 2, just before
    // its first prime.
    std::int64_t write_first(std::size_t k) const { return pieces[k].first_index - (k == 0 ? 1 : 0); }
    std::int64_t write_end(std::size_t k) const;
    // The piece whose values end the result (index target_count - 1).
    std::size_t piece_of_last_value() const;
};

struct placement_outcome {
    result_placement placement;
    std::optional<run_failure> failure;
};

// Places the pieces of `slicing`, counting the borders on at most
// `threads` threads, one count per thread at a time. Fails when a count
// fails, or when the primes up to the bound are fewer than the target.
placement_outcome place_pieces(std::int64_t target_count, const run_slicing& slicing, int threads,
                               prime_counter count_primes = count_primes_by_primecount);

// The same in steps, for processes that share the counting: the borders,
// each part's share of them counted, the parts' counts joined, and the
// placement assembled from the counts at every border.

// The distinct borders of those pieces, ascending: pi at each of them
// places every piece. An even border above 2 is counted at the odd number
// below it, which is the end of the piece before.
std::vector<std::int64_t> piece_borders(const run_slicing& slicing);

// Part `part` of `parts` takes every parts-th border from its part-th, so
// that each part has small borders and large ones alike: a count takes the
// longer, the larger its border.
std::size_t borders_in_part(std::size_t border_count, int part, int parts);
std::vector<std::int64_t> borders_of_part(const std::vector<std::int64_t>& borders, int part, int parts);
// The counts at every border, in the borders' order, from the counts of
// every part, laid one part after another in part order.
std::vector<std::int64_t> join_part_counts(const std::vector<std::int64_t>& counts_by_part, int parts);

struct border_counts {
    std::vector<std::int64_t> counts;  // one per border, in the same order
    std::optional<run_failure> failure;
};
// pi at each of `borders`, on at most `threads` threads.
border_counts count_borders(const std::vector<std::int64_t>& borders, int threads,
                            prime_counter count_primes = count_primes_by_primecount);

// The placement from `counts`, pi at each of piece_borders(slicing); fails
// when the primes up to the bound are fewer than the target.
placement_outcome assemble_placement(std::int64_t target_count, const run_slicing& slicing,
                                     const std::vector<std::int64_t>& counts);

// Fails unless the values went exactly to [0, end of the last piece): the
// pieces must follow each other from index 1 without a gap or an overlap,
// and `found[k]`, the odd primes the worker of piece k found, must be
// exactly what the counts at its borders say, for every piece.
std::optional<run_failure> check_placement(const result_placement& placement, const std::vector<std::int64_t>& found);

}  // namespace prvosito

#include "bound.hpp"

#include <cmath>
#include <cstddef>

namespace prvosito {

std::int64_t estimate_search_bound(std::int64_t target_count)
{
    if (target_count <= 9) return 100;
    const double x = static_cast<double>(target_count);
    const double y = x * std::log(x);
    const double z = 1.2 * y;
    return static_cast<std::int64_t>(z) + 1000;
}

base_prime_table collect_base_primes(std::int64_t search_bound)
{
    base_prime_table table;
    table.base_limit = static_cast<std::int32_t>(std::sqrt(static_cast<double>(search_bound)));
    const std::int64_t limit = table.base_limit;
    std::vector<bool> unstruck(static_cast<std::size_t>(limit) + 1, true);
    for (std::int64_t i = 2; i * i <= limit; ++i) {
        if (!unstruck[static_cast<std::size_t>(i)]) continue;
        for (std::int64_t j = i * i; j <= limit; j += i) unstruck[static_cast<std::size_t>(j)] = false;
    }
    for (std::int64_t i = 2; i <= limit; ++i) {
        if (unstruck[static_cast<std::size_t>(i)]) table.base_primes.push_back(static_cast<std::int32_t>(i));
    }
    return table;
}

worker_slice slice_of_worker(std::int64_t search_bound, int worker_index, int worker_count)
{
    const std::int64_t slice_size = (search_bound - 3) / worker_count;
    worker_slice slice;
    slice.first = worker_index * slice_size + 3;
    // The last number is taken before the parity fix, so the slices meet.
    slice.last = worker_index == worker_count - 1 ? search_bound : slice.first + slice_size - 1;
    if (slice.first % 2 == 0) ++slice.first;
    return slice;
}

worker_slice piece_of_slice(worker_slice slice, int piece, int pieces)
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

worker_slice run_slicing::piece(int piece_index) const
{
    const worker_slice slice = slice_of_worker(search_bound, slice_of_piece(piece_index), slice_count);
    return piece_of_slice(slice, piece_index % pieces_per_slice, pieces_per_slice);
}

}  // namespace prvosito

// How far a run sieves and who sieves what: the search bound for a target,
// the base primes up to its square root, and each worker's contiguous slice
// of the odd numbers. All of it is computed once on the main thread before
// the workers start, and only read afterwards.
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

}  // namespace prvosito

// How far a run sieves: the search bound for a target and the base primes
// up to its square root, computed once on the main thread before the
// workers start and only read afterwards.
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

}  // namespace prvosito

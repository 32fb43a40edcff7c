// The bound is an upper estimate of the N-th prime with room to spare;
// the base primes come from a plain sieve, which takes microseconds.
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

}  // namespace prvosito

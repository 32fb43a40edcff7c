// The reference the sieving code is checked against: a plain
// byte-per-number sieve of Eratosthenes whose base primes come from trial
// division, simple enough to be right by inspection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// The primes in [low, high].
inline std::vector<std::int64_t> plain_primes(std::int64_t low, std::int64_t high)
{
    std::vector<char> composite(static_cast<std::size_t>(high - low + 1), 0);
    for (std::int64_t p = 2; p * p <= high; ++p) {
        bool p_prime = true;
        for (std::int64_t d = 2; d * d <= p; ++d) p_prime = p_prime && p % d != 0;
        if (!p_prime) continue;
        for (std::int64_t m = std::max(p * p, (low + p - 1) / p * p); m <= high; m += p)
            composite[static_cast<std::size_t>(m - low)] = 1;
    }
    std::vector<std::int64_t> primes;
    for (std::int64_t n = std::max<std::int64_t>(low, 2); n <= high; ++n)
        if (!composite[static_cast<std::size_t>(n - low)]) primes.push_back(n);
    return primes;
}

inline std::vector<std::int64_t> odd_primes(std::int64_t low, std::int64_t high)
{
    std::vector<std::int64_t> primes = plain_primes(low, high);
    std::erase(primes, 2);
    return primes;
}

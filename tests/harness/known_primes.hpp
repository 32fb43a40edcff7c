// Primes the tests can trust without trusting any sieve of the project:
// trial division by the primes found so far, and a few published facts.
#pragma once

#include <cstdint>
#include <vector>

namespace known_primes {

inline bool is_prime_by_trial_division(std::int64_t n)
{
    if (n < 2) return false;
    for (std::int64_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) return false;
    }
    return true;
}

// The first `count` primes, each tested by division by the smaller primes.
inline std::vector<std::int64_t> first_primes(std::size_t count)
{
    std::vector<std::int64_t> primes;
    primes.reserve(count);
    for (std::int64_t n = 2; primes.size() < count; ++n) {
        bool prime = true;
        for (const std::int64_t p : primes) {
            if (p * p > n) break;
            if (n % p == 0) {
                prime = false;
                break;
            }
        }
        if (prime) primes.push_back(n);
    }
    return primes;
}

struct nth_prime {
    std::int64_t n;
    std::int64_t prime;
};

// Published values of the n-th prime.
inline const std::vector<nth_prime> nth_primes = {
    {1, 2},           {2, 3},           {6, 13},           {10, 29},           {100, 541},
    {1000, 7919},     {10000, 104729},  {100000, 1299709}, {1000000, 15485863}, {10000000, 179424673},
    {100000000, 2038074743}, {1000000000, 22801763489},
};

}  // namespace known_primes

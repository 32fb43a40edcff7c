#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bound.hpp"
#include "kernel.hpp"
#include "reference_primes.hpp"

using namespace prvosito;

namespace {

// Feeds [first, last] through the kernel segment by segment, as a worker does.
std::vector<std::int64_t> kernel_primes(std::int64_t first, std::int64_t last)
{
    const base_prime_table base = collect_base_primes(last);
    odd_prime_sieve sieve(base.base_primes, first, last);
    std::vector<std::int64_t> primes;
    for (std::int64_t low = first; low <= last; low += SEGMENT_SPAN) {
        sieve.for_each_prime(low, std::min(low + SEGMENT_SPAN - 1, last), [&](std::int64_t p) { primes.push_back(p); });
    }
    return primes;
}

TEST(OddPrimeSieve, FindsTheSamePrimesAsAPlainSieve)
{
    constexpr std::int64_t block = 2 * odd_prime_sieve::BLOCK_ODDS;
    struct range_case {
        std::int64_t first, last;
    };
    for (const range_case c : {range_case{3, 3}, {3, 100}, {5, 5}, {9, 9}, {13, 13}, {15, 17}, {47, 47}, {53, 1000}, {3, 1027},
                               {3, 3 * SEGMENT_SPAN + 12345}, {block - 1, block + 1}, {block + 1, 3 * block + 7},
                               {1000001, 1000001 + SEGMENT_SPAN}, {123456789, 123456789 + 2 * SEGMENT_SPAN + 999},
                               {999999999999, 999999999999 + SEGMENT_SPAN + 5},
                               {4294967297, 4294967297 + 3 * block}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kernel_primes(c.first, c.last), odd_primes(c.first, c.last));
    }
}

TEST(OddPrimeSieve, AgreesOnRandomRanges)
{
    std::mt19937_64 random(11);
    for (int round = 0; round < 30; ++round) {
        const std::int64_t first = 2 * static_cast<std::int64_t>(random() % 20000000) + 3;
        const std::int64_t last = first + static_cast<std::int64_t>(random() % (3 * SEGMENT_SPAN));
        ASSERT_EQ(kernel_primes(first, last), odd_primes(first, last)) << first << ".." << last;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bound.hpp"
#include "kernel.hpp"
#include "reference_primes.hpp"
#include "tunables.hpp"

using namespace prvosito;

namespace {

// Feeds [first, last] through the kernel segment by segment, as a worker
// does, and checks on the way that each range's primes are its own and ascend.
std::vector<std::int64_t> kernel_primes(std::int64_t first, std::int64_t last)
{
    const base_prime_table base = collect_base_primes(last);
    odd_prime_sieve sieve(base.base_primes, first, last);
    std::vector<std::int64_t> primes;
    for (std::int64_t low = first; low <= last; low += SEGMENT_SPAN) {
        const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, last);
        sieve.for_each_prime(low, high, [&](std::int64_t p) {
            EXPECT_TRUE(p >= low && p <= high && (primes.empty() || p > primes.back())) << p << " in " << low << ".." << high;
            primes.push_back(p);
        });
    }
    return primes;
}

// The odd primes of [low, high] by a plain sieve whose base primes come from
// the plain reference sieve: quick enough for heights whose square roots
// are millions, where trial division of every base prime is not.
std::vector<std::int64_t> plain_odd_primes_high(std::int64_t low, std::int64_t high)
{
    const auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(high))) + 1;
    std::vector<char> composite(static_cast<std::size_t>(high - low + 1), 0);
    for (const std::int64_t p : plain_primes(2, root)) {
        for (std::int64_t m = std::max(p * p, (low + p - 1) / p * p); m <= high; m += p)
            composite[static_cast<std::size_t>(m - low)] = 1;
    }
    std::vector<std::int64_t> primes;
    for (std::int64_t n = std::max<std::int64_t>(low, 3); n <= high; ++n)
        if (n % 2 != 0 && !composite[static_cast<std::size_t>(n - low)]) primes.push_back(n);
    return primes;
}

// Numbers one window of the kernel holds.
constexpr std::int64_t WINDOW = static_cast<std::int64_t>(KERNEL_WINDOW_SEGMENTS) * SEGMENT_SPAN;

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

// Slices that begin, end or cross the kernel's windows at their edges and
// in their middles, where a window's share of its edge bytes and the
// strikes carried from one window to the next could go wrong.
TEST(OddPrimeSieve, FindsTheSamePrimesAcrossWindows)
{
    struct range_case {
        std::int64_t first, last;
    };
    for (const range_case c : {range_case{3, WINDOW - 1}, {3, WINDOW}, {3, WINDOW + 1}, {3, 2 * WINDOW + 30},
                               {WINDOW - 29, WINDOW + 31}, {WINDOW + 1, 3 * WINDOW - 7},
                               {5 * SEGMENT_SPAN + 7, 5 * SEGMENT_SPAN + 2 * WINDOW + 11},
                               {1000003, 1000003 + WINDOW + 3 * SEGMENT_SPAN / 2},
                               {4294967297 - WINDOW / 2, 4294967297 + WINDOW / 2}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kernel_primes(c.first, c.last), odd_primes(c.first, c.last));
    }
}

// High slices: at 10^12 the largest base primes have fewer than one
// multiple per window; at 10^14 (base primes to 10^7) each one's next
// multiple lies up to six windows ahead, at 10^15 up to eighteen, so most
// windows see none of it.
TEST(OddPrimeSieve, FindsTheSamePrimesAmongLargeBasePrimes)
{
    struct range_case {
        std::int64_t first, last;
    };
    for (const range_case c : {range_case{999999000001, 999999000001 + WINDOW + 12345},
                               {1000000000000001, 1000000000000001 + 2 * WINDOW},
                               {99999999999999 - 2 * WINDOW, 99999999999999 + WINDOW + 4321}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kernel_primes(c.first, c.last), plain_odd_primes_high(c.first, c.last));
    }
}

// Whole counts against known values of pi(x) (less 1 for the prime 2).
TEST(OddPrimeSieve, CountsThePrimesBelowKnownBounds)
{
    struct count_case {
        std::int64_t bound, odd_primes;
    };
    for (const count_case c : {count_case{10'000'000, 664'578}, {100'000'000, 5'761'454}, {1'000'000'000, 50'847'533}}) {
        const base_prime_table base = collect_base_primes(c.bound);
        odd_prime_sieve sieve(base.base_primes, 3, c.bound);
        std::int64_t count = 0;
        for (std::int64_t low = 3; low <= c.bound; low += SEGMENT_SPAN)
            sieve.for_each_prime(low, std::min(low + SEGMENT_SPAN - 1, c.bound), [&](std::int64_t) { ++count; });
        EXPECT_EQ(count, c.odd_primes) << c.bound;
    }
}

// A few million numbers either side of 2^32, counted and listed against the
// plain sieve, from a slice that starts mid-window.
TEST(OddPrimeSieve, AgreesAroundTwoToTheThirtyTwo)
{
    constexpr std::int64_t middle = std::int64_t{1} << 32;
    const std::int64_t first = middle - 3'000'001, last = middle + 3'000'000;
    const std::vector<std::int64_t> expected = odd_primes(first, last);
    const std::vector<std::int64_t> found = kernel_primes(first, last);
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(found, expected);
}

}  // namespace

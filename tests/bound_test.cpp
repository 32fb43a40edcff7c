/*
 * Checks how a target count becomes a search bound with its base primes, and how that bound is
 * split among workers. Each of the two is tested twice: against a table of fixed results, then
 * against a property that must hold for other inputs. The bound must leave room for the target,
 * and the slices must cover the odd numbers from 3 without gap or overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bound.hpp"
#include "reference_primes.hpp"

using namespace prvosito;

namespace {

TEST(SearchBound, MatchesKnownBoundsAndBasePrimes)
{
    struct bound_case {
        std::int64_t target, bound;
        std::int32_t base_limit;
        std::size_t base_count;
        std::int32_t largest_base;
    };
    // Targets up to 9 share the bound 100; from 10 on it follows the target. The base limit is the
    // whole square root of the bound: 32 for 1027, as 32 * 32 = 1024 and 33 * 33 = 1089.
    for (const bound_case c : {bound_case{1, 100, 10, 4, 7}, {5, 100, 10, 4, 7}, {9, 100, 10, 4, 7},
                               {10, 1027, 32, 11, 31}, {11, 1031, 32, 11, 31}, {100, 1552, 39, 12, 37},
                               {1000, 9289, 96, 24, 89}, {1000000000, 24867920004, 157695, 14497, 157679}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(estimate_search_bound(c.target), c.bound);
        const base_prime_table base = collect_base_primes(c.bound);
        EXPECT_EQ(base.base_limit, c.base_limit);
        // Must stop the test on a mismatch, since front() and back() are undefined on an empty
        // vector.
        ASSERT_EQ(base.base_primes.size(), c.base_count);
        EXPECT_EQ(base.base_primes.front(), 2);
        EXPECT_EQ(base.base_primes.back(), c.largest_base);
    }
}

TEST(SearchBound, HoldsAtLeastTheTargetManyPrimes)
{
    // pi(bound) - the number of primes up to the bound - against the target,
    // checked with an independent count near the jump from 9 to 10 and beyond.
    for (const std::int64_t target : {1, 9, 10, 11, 100, 1000, 10000, 78498, 100000}) {
        const std::int64_t bound = estimate_search_bound(target);
        EXPECT_GE(static_cast<std::int64_t>(plain_primes(2, bound).size()), target) << target;
    }
}

TEST(WorkerSlice, SplitsBound100AsExpected)
{
    struct slice_case {
        int workers, index;
        std::int64_t first, last;
    };
    // A slice may end on an even number, and first > last means empty, as in 5 to 4. With 200
    // workers every listed slice but the last is empty, and the last takes 3 to 100.
    for (const slice_case c : {slice_case{1, 0, 3, 100}, {4, 0, 3, 26}, {4, 1, 27, 50}, {4, 2, 51, 74}, {4, 3, 75, 100},
                               {5, 0, 3, 21}, {5, 1, 23, 40}, {5, 2, 41, 59}, {5, 3, 61, 78}, {5, 4, 79, 100},
                               {64, 0, 3, 3}, {64, 1, 5, 4}, {64, 2, 5, 5}, {64, 62, 65, 65}, {64, 63, 67, 100},
                               {200, 0, 3, 2}, {200, 198, 3, 2}, {200, 199, 3, 100}}) {
        const worker_slice slice = slice_of_worker(100, c.index, c.workers);
        EXPECT_EQ(slice.first, c.first) << c.workers << " workers, worker " << c.index;
        EXPECT_EQ(slice.last, c.last) << c.workers << " workers, worker " << c.index;
    }
}

TEST(WorkerSlice, SlicesCoverEveryOddNumberOnce)
{
    std::mt19937_64 random(7);
    for (int round = 0; round < 200; ++round) {
        const std::int64_t bound = 100 + static_cast<std::int64_t>(random() % 5000);
        const int workers = 1 + static_cast<int>(random() % 70);
        std::int64_t expected_next = 3;
        for (int k = 0; k < workers; ++k) {
            const worker_slice slice = slice_of_worker(bound, k, workers);
            // An empty slice covers nothing, so its first number need not continue the sequence.
            if (slice.first > slice.last) continue;
            ASSERT_EQ(slice.first % 2, 1);
            ASSERT_EQ(slice.first, expected_next) << bound << " " << workers << " " << k;
            // The next odd number after the slice: 27 after 26, but 23 after 21.
            expected_next = slice.last % 2 == 0 ? slice.last + 1 : slice.last + 2;
        }
        EXPECT_GT(expected_next, bound);
    }
}

}  // namespace

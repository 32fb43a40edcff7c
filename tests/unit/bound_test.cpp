/*
 * Checks the arithmetic that prepares a run: how far to search for a target number of primes,
 * which base primes belong to that bound, and how the numbers from 3 to the bound are cut into
 * slices and then pieces. Ranges count by the odd numbers in them, so one may end on an even
 * number, and one whose first exceeds its last is empty. Tables pin exact results, while the
 * random rounds walk the ranges in order with the next odd number due, which exposes a gap or an
 * overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "bound.hpp"
#include "slicing.hpp"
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
    // The base limit is the whole part of the bound's square root: for 1027, 32 * 32 = 1024 fits
    // and 33 * 33 = 1089 does not, so the base primes end at 31.
    for (const bound_case c : {bound_case{1, 100, 10, 4, 7}, {5, 100, 10, 4, 7}, {9, 100, 10, 4, 7},
                               {10, 1027, 32, 11, 31}, {11, 1031, 32, 11, 31}, {100, 1552, 39, 12, 37},
                               {1000, 9289, 96, 24, 89}, {1000000000, 24867920004, 157695, 14497, 157679}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(estimate_search_bound(c.target), c.bound);
        const base_prime_table base = collect_base_primes(c.bound);
        EXPECT_EQ(base.base_limit, c.base_limit);
        // A wrong count ends the test here, before front() and back() could read an empty table.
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
    // The rows fit a width of 98 / workers, rounded down, with the last worker taking the rest.
    // Five workers get 19 numbers each: the second starts at 22, moved up to the odd 23, and ends
    // at 40. With 64 the width is 1, so worker 1 starts at 4, moved to 5, and is empty; with 200
    // it is 0 and the last worker gets everything.
    for (const slice_case c : {slice_case{1, 0, 3, 100}, {4, 0, 3, 26}, {4, 1, 27, 50}, {4, 2, 51, 74}, {4, 3, 75, 100},
                               {5, 0, 3, 21}, {5, 1, 23, 40}, {5, 2, 41, 59}, {5, 3, 61, 78}, {5, 4, 79, 100},
                               {64, 0, 3, 3}, {64, 1, 5, 4}, {64, 2, 5, 5}, {64, 62, 65, 65}, {64, 63, 67, 100},
                               {200, 0, 3, 2}, {200, 198, 3, 2}, {200, 199, 3, 100}}) {
        const odd_range slice = slice_of_worker(100, c.index, c.workers);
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
            const odd_range slice = slice_of_worker(bound, k, workers);
            if (slice.first > slice.last) continue;
            ASSERT_EQ(slice.first % 2, 1);
            ASSERT_EQ(slice.first, expected_next) << bound << " " << workers << " " << k;
            // The next odd number after the slice: 26 gives 27, and 21 gives 23.
            expected_next = slice.last % 2 == 0 ? slice.last + 1 : slice.last + 2;
        }
        EXPECT_GT(expected_next, bound);
    }
}

// Every slice's pieces, in order, cover exactly its odd numbers, the first
// starting where the slice starts and the last ending where it ends, and
// the run's pieces in piece order cover [3, bound] once.
TEST(RunSlicing, PiecesCoverEachSliceInOrder)
{
    std::mt19937_64 random(11);
    for (int round = 0; round < 300; ++round) {
        const std::int64_t bound = 100 + static_cast<std::int64_t>(random() % 5000);
        // Braces evaluate their draws from left to right, so the fixed seed yields the same
        // slicings on every run.
        const run_slicing slicing{bound, 1 + static_cast<int>(random() % 20), 1 + static_cast<int>(random() % 40)};
        std::int64_t expected_next = 3;
        for (int g = 0; g < slicing.piece_count(); ++g) {
            const odd_range slice = slice_of_worker(bound, slicing.slice_of_piece(g), slicing.slice_count);
            const odd_range piece = slicing.piece(g);
            // Both border checks come before empty pieces are skipped, so they hold for those too.
            if (g % slicing.pieces_per_slice == 0) {
                EXPECT_EQ(piece.first, slice.first);
            }
            if (g % slicing.pieces_per_slice == slicing.pieces_per_slice - 1) {
                EXPECT_EQ(piece.last, slice.last);
            }
            if (piece.first > piece.last) continue;
            ASSERT_EQ(piece.first % 2, 1);
            ASSERT_EQ(piece.first, expected_next) << bound << " " << slicing.slice_count << " " << g;
            EXPECT_GE(piece.first, slice.first);
            EXPECT_LE(piece.last, slice.last);
            expected_next = piece.last % 2 == 0 ? piece.last + 1 : piece.last + 2;
        }
        EXPECT_GT(expected_next, bound);
    }
}

TEST(RunSlicing, CutsSlicesByTheirOddNumbers)
{
    // Bound 100 over 2 workers: 3-50 (24 odd numbers, 6 a piece) and 51-100
    // (25: the pieces start at its 0th, 6th, 12th and 18th).
    const run_slicing slicing{100, 2, 4};
    // In the second slice the cuts fall at 51 + 2 * 6 = 63, 75 and 87, and each piece ends just
    // before the next one starts; the last takes the seventh odd number left over.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{{3, 14},  {15, 26}, {27, 38}, {39, 50},
                                                                      {51, 62}, {63, 74}, {75, 86}, {87, 100}};
    for (int g = 0; g < slicing.piece_count(); ++g) {
        EXPECT_EQ(slicing.piece(g).first, expected[static_cast<std::size_t>(g)].first) << g;
        EXPECT_EQ(slicing.piece(g).last, expected[static_cast<std::size_t>(g)].second) << g;
    }
    // One piece per slice is the slice itself, and near the largest bound
    // the cuts do not overflow.
    EXPECT_EQ(run_slicing({100, 5, 1}).piece(3).first, slice_of_worker(100, 3, 5).first);
    // A slice here is about 3.7e17 long, and 31 times that would pass int64's 9.2e18.
    constexpr std::int64_t huge = 1'100'000'000'000'000'000;
    const run_slicing far{huge, 3, 32};
    for (int g = 1; g < far.piece_count(); ++g) {
        // Slice borders are left out because a start moved up to an odd number can leave an even
        // one between, as 21 and 23 do above.
        if (g % 32 == 0) continue;
        EXPECT_EQ(far.piece(g).first, far.piece(g - 1).last + 1) << g;
        EXPECT_GT(far.piece(g).first, far.piece(g - 1).first) << g;
    }
    EXPECT_EQ(far.piece(far.piece_count() - 1).last, huge);
}

}  // namespace
